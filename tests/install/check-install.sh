#!/usr/bin/env bash
# Checks an installed kit the way an application developer uses it: the layout, the public
# header as C and as C++, the example program built through pkg-config and through CMake's
# find_package, and run against the installed server.
set -euo pipefail
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "install check: $*" >&2; exit 1; }

for f in include/whorlgate.h lib/libwgrpc.so lib/pkgconfig/wgrpc.pc lib/cmake/Whorlgate/WhorlgateConfig.cmake \
  bin/WGServer bin/wgsensor; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done

# A desktop entry for each window program, naming the installed program.
for program in Ventolog WGHighPerformanceAPIDemo WhorlgateAPIDemo WGServicesAPIDemo WGImageCapture; do
  entry="$prefix/share/applications/$program.desktop"
  [ -f "$entry" ] || fail "missing desktop entry $program.desktop"
  exec_line=$(grep '^Exec=' "$entry") || fail "$program.desktop has no Exec line"
  [ -x "${exec_line#Exec=}" ] || fail "$program.desktop starts ${exec_line#Exec=}, which is not there"
  grep -qx 'Type=Application' "$entry" || fail "$program.desktop is not an application entry"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
example="$here/../../docs/examples/hello_whorlgate.c"
cc -std=c99 -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs wgrpc) \
  -Wl,-rpath,"$prefix/lib" -o "$work/hello_whorlgate"
c++ -std=c++17 -Wall -Werror -x c++ $(pkg-config --cflags wgrpc) -c "$example" -o "$work/cxx.o"

cmake -S "$here/cmake-consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null

# Run it in a namespace and registry of its own: the library starts the installed WGServer.
export WHORLGATE_OBJECT_DIR="$work/objects"
export WHORLGATE_MACHINE_REGISTRY="$work/machine.reg"
export WHORLGATE_USER_REGISTRY="$work/user.reg"
export WHORLGATE_SERVER_STORE="$work/users.db"
# A quick simulated user, so that the example's enrollment takes a second or two.
"$prefix/bin/wgsensor" pace --frame-ms 20 --delay-ms 50 >/dev/null || fail "wgsensor failed"
output=$("$work/hello_whorlgate" 2>&1) || fail "the example failed: $output"
for line in 'template size 2384' 'enrolled hello, template 2384 bytes' 'identified hello (Hello World)' \
  'the finger matches the kept template'; do
  grep -qxF "$line" <<<"$output" || fail "no \"$line\" in: $output"
done
grep -q "\"WGServer\"=\"$prefix/bin/WGServer\"" "$work/machine.reg" || fail "server path not stored"
stop_server() {
  pkill -TERM -f "^$1/bin/WGServer" || true
  for _ in $(seq 100); do pgrep -f "^$1/bin/WGServer" >/dev/null || return 0; sleep 0.1; done
  fail "the server of $1 did not stop"
}
stop_server "$prefix"

# The tree works where it is moved: pkg-config finds it from its own file, the programs and the
# library find their libraries beside them, and the library starts the server beside it although
# the registry still names the old place. The tree goes back for the caller at the end.
moved="$prefix.moved"
mv "$prefix" "$moved"
trap 'mv "$moved" "$prefix" 2>/dev/null; rm -rf "$work"' EXIT
export PKG_CONFIG_PATH="$moved/lib/pkgconfig"
[ "$(pkg-config --variable=libdir wgrpc)" -ef "$moved/lib" ] || fail "pkg-config does not follow the moved tree"
cc -std=c99 -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs wgrpc) \
  -Wl,-rpath,"$moved/lib" -o "$work/hello_moved"
export WHORLGATE_SERVER_STORE="$work/users-moved.db"
"$moved/bin/wgsensor" pace --frame-ms 20 --delay-ms 50 >/dev/null || fail "wgsensor of the moved tree failed"
pgrep -f "^$moved/bin/WGServer" >/dev/null || fail "the moved tree's server did not start"
output=$("$work/hello_moved" 2>&1) || fail "the example against the moved tree failed: $output"
grep -qxF 'identified hello (Hello World)' <<<"$output" || fail "moved tree: no identification in: $output"
grep -q "\"WGServer\"=\"$prefix/bin/WGServer\"" "$work/machine.reg" || fail "the stored server path was changed"
stop_server "$moved"
echo "install check: layout, header (C and C++), pkg-config and find_package builds, example run (enroll, identify, verify), desktop entries, the tree moved: all fine"
