#!/usr/bin/env bash
# The kit's main job: builds it and walks through it in a terminal with wgcli against the
# server's simulated sensor, showing the server's traces as they come. On a desktop the trace
# viewer Ventolog and the transaction demo open beside it and stay open, ready to enroll. The
# users it enrolls stay in the kit's store (docs/server.md says where), so wgcli and the demos
# can be used on them afterwards; a second run starts afresh with the same two users.
set -euo pipefail
cd "$(dirname "$0")"

if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  cat <<'HELP'
usage: ./run.sh

Builds the kit (installing the Debian packages it needs) and walks through it with wgcli
against the simulated sensor. On a desktop it also opens the trace viewer and the transaction
demo. Afterwards every program can be started from build/bin/:

  build/bin/WGHighPerformanceAPIDemo   the transaction calls, polled and with callbacks
  build/bin/WhorlgateAPIDemo           the basic calls and the live image stream
  build/bin/WGServicesAPIDemo          acquire an image, build and match templates locally
  build/bin/WGImageCapture             acquire images and save them as bitmap files
  build/bin/Ventolog                   the trace viewer (Ventolog --console without a display)
  build/bin/wgcli --help               the kit from the command line
  build/bin/wgsensor --help            what the simulated user presents to the sensor

The first program to load the client library starts build/bin/WGServer.
HELP
  exit 0
fi
source scripts/ensure-packages.sh
ensure_packages "${KIT_BUILD_PACKAGES[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target wgrpc WGServer wgsensor wgcli wgtrace hello_whorlgate \
  Ventolog WGHighPerformanceAPIDemo WhorlgateAPIDemo WGServicesAPIDemo WGImageCapture

bin=$PWD/build/bin
walk=$(mktemp -d)
started_server=no
pgrep -f "^$bin/WGServer" >/dev/null || started_server=yes
cleanup() {
  kill "${follower:-}" 2>/dev/null || true
  # A server this run started goes with it, unless the demo it opened on a desktop still needs
  # it; one that was running already stays.
  [ "$started_server" = no ] || [ "${demo_opened:-no}" = yes ] || pkill -TERM -f "^$bin/WGServer" 2>/dev/null || true
  rm -rf "$walk"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
cli() {
  printf '$ wgcli'
  printf ' %q' "$@"
  printf '\n'
  "$bin/wgcli" "$@"
}

desktop=no
[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || desktop=yes
if [ $desktop = yes ]; then
  step "the trace viewer shows every part of the kit"
  setsid "$bin/Ventolog" >/dev/null 2>&1 &
fi

# The server's side of the conversation: its requests, the sensor and the matching.
"$bin/wgcli" trace --where 0x29000000 > >(sed -u 's/^/    | /') &
follower=$!
sleep 0.3

step "the simulated user presents whatever each capture asks for"
"$bin/wgsensor" auto
"$bin/wgcli" delete ada >/dev/null 2>&1 || true
"$bin/wgcli" delete grace >/dev/null 2>&1 || true

step "enroll two users"
cli enroll ada --finger 1 --name "Ada Lovelace" --save "$walk/ada.rec"
cli enroll grace --finger 2 --name "Grace Hopper"

step "validate a claimed user, identify by the finger alone, verify against a saved template"
cli validate ada
cli identify
cli verify "$walk/ada.rec"

step "the users in the store"
cli list
cli info grace

step "capture an image to a file"
cli capture "$walk/finger.bmp" --dpi 500
file "$walk/finger.bmp" 2>/dev/null || ls -l "$walk/finger.bmp"

step "a stranger's finger is not taken for anyone"
"$bin/wgsensor" finger stranger/1 >/dev/null
cli identify || echo "(exit status $?: no match)"
"$bin/wgsensor" auto >/dev/null

if [ $desktop = yes ]; then
  step "the transaction demo opens, ready to enroll (./run.sh --help lists the other programs)"
  setsid "$bin/WGHighPerformanceAPIDemo" >/dev/null 2>&1 &
  demo_opened=yes
fi

sleep 0.5
step "done: the users stay enrolled; try 'build/bin/wgcli --help' and './run.sh --help'"
