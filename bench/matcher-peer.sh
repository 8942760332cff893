#!/usr/bin/env bash
# The kit's matcher beside a peer, libfprint's image matching (NBIS), on exactly the same
# comparisons: wgeval lists them (--pairs), libfprint_peer scores them through libfprint's
# virtual_image device, and wgeval reports both matchers from the one list (--peer). Run on the
# real fingerprint sets beside the checkout (../shared/fingerprints, skipped when absent) and on
# the kit's synthetic database. libfprint is needed by nothing else in the kit, so it is
# installed here and only here.
#   bench/matcher-peer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${KIT_BUILD_PACKAGES[@]}" "${KIT_TEST_PACKAGES[@]}" \
  libfprint-2-2 libfprint-2-dev libglib2.0-dev

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWG_BUILD_BENCH=ON >/dev/null
nice cmake --build build-bench -j"$(nproc)" --target wgeval libfprint_peer
bin=build-bench/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# compare NAME WGEVAL_OPTIONS...: both matchers on the comparisons of one database.
compare() {
  local name=$1
  shift
  echo "== $name"
  "$bin/wgeval" "$@" --pairs "$work/$name.pairs" --svg "$work/$name.svg" >/dev/null
  "$bin/libfprint_peer" --jobs "$(nproc)" "$work/$name.pairs" "$work/$name.scored"
  # libfprint matches at a bozorth3 score of 40.
  "$bin/wgeval" "$@" --peer "$work/$name.scored" --peer-name libfprint --peer-threshold 40 \
    --svg "$work/$name.svg"
}

fingerprints=../shared/fingerprints
if [ -d "$fingerprints" ]; then
  compare real --images "$fingerprints"/*/128 --same-people fvc2000_db1_b,fvc2000_db2_b
else
  echo "== real: skipped, no fingerprint sets at $fingerprints"
fi

"$bin/wgeval" --save-images "$work/synthetic" --svg "$work/save.svg" >/dev/null
compare synthetic --images "$work/synthetic"
