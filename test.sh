#!/usr/bin/env bash
# Builds the kit and runs its whole test suite.
#
#   ./test.sh              plain build (build/), all tests, then an install check
#   ./test.sh --sanitize   the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   ./test.sh --all        both, one after the other (what CI runs)
#   ./test.sh --x11        only the desktop programs' tests in a real window system (build/)
#   ./test.sh --tsan       the suite under ThreadSanitizer (build-tsan/), a separate run: Qt's own
#                          threads are invisible to the tool and suppressed (tests/tsan.supp)
#
# The desktop programs are tested offscreen and, labelled x11, in a real X server (Xvfb) under a
# real window manager (openbox), driven by xdotool; each of those tests starts a server of its
# own. They run in the plain build; the sanitizer builds run the same programs offscreen.
# The suite replays the fuzz targets' corpora too (fuzz/); fuzzing itself: fuzz/run-campaign.sh.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${KIT_BUILD_PACKAGES[@]}" "${KIT_TEST_PACKAGES[@]}" "${KIT_X11_TEST_PACKAGES[@]}"

jobs=$(nproc)
# run_suite DIR [ctest selection...] -- [cmake options...]
run_suite() {
  local dir=$1 selection=()
  shift
  while (($#)) && [ "$1" != -- ]; do selection+=("$1"); shift; done
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j"$jobs"
  # Many tests wait on other processes or on time-outs rather than on the CPU.
  ctest --test-dir "$dir" -j"$((jobs * 3))" --output-on-failure --timeout 300 "${selection[@]}"
}

install_check() {
  local dir=$1 prefix
  prefix=$(mktemp -d)
  cmake --install "$dir" --prefix "$prefix" >/dev/null
  tests/install/check-install.sh "$prefix"
  rm -rf "$prefix"
}

mode=${1:-plain}
case "$mode" in
  plain) run_suite build -- -DCMAKE_BUILD_TYPE=RelWithDebInfo; install_check build ;;
  --sanitize) run_suite build-asan -LE x11 -- -DCMAKE_BUILD_TYPE=Debug -DWG_SANITIZE=ON ;;
  --x11) run_suite build -L x11 -- -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
  --tsan)
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
    run_suite build-tsan -LE x11 -- -DCMAKE_BUILD_TYPE=Debug -DWG_TSAN=ON
    ;;
  --all)
    run_suite build -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
    install_check build
    run_suite build-asan -LE x11 -- -DCMAKE_BUILD_TYPE=Debug -DWG_SANITIZE=ON
    ;;
  *) echo "usage: ./test.sh [--sanitize|--all|--x11|--tsan]" >&2; exit 2 ;;
esac
echo "All tests passed ($mode)."
