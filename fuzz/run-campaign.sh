#!/usr/bin/env bash
# A timed fuzzing campaign: builds the targets (build-fuzz/, clang), then fuzzes each for the
# given seconds with its dictionary (fuzz/dict/TARGET.dict), under `nice`, at most
# $WG_FUZZ_JOBS (default 2) at a time. Prints for each target the inputs it ran, how many a
# second (of the clock and of its processor time), its coverage (libFuzzer's cov and ft) and
# what it found.
#
# The corpus lives outside the repository, in $WG_FUZZ_CORPUS (default
# ~/.cache/whorlgate-fuzz): each target starts from its corpus there and the seeds in
# fuzz/corpus/TARGET/ (which it never writes), and the inputs of the run that reach something
# new are merged into its corpus at the end. Under $WG_FUZZ_CORPUS/runs/START/ each run keeps
# its log, its new inputs and what it found: crash-*, timeout-*, oom-* (and slow-unit-*, inputs
# that took over 10 s, which are no fault by themselves).
#
#   fuzz/run-campaign.sh [SECONDS] [TARGET...]   default 600 s, every target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
jobs=${WG_FUZZ_JOBS:-2}
corpus_root=${WG_FUZZ_CORPUS:-$HOME/.cache/whorlgate-fuzz}

source scripts/ensure-packages.sh
ensure_packages "${KIT_FUZZ_PACKAGES[@]}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DWG_FUZZ=ON -DWG_BUILD_TESTS=OFF >/dev/null
nice cmake --build build-fuzz --target wg_fuzzers -j2

run=$corpus_root/runs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run"
echo "Campaign of $seconds s a target; corpus $corpus_root, this run's files in $run"

# The largest input of each target: a store file holds pages of 512 bytes or more, a picture is
# 128 x 128 pixels and its header; the others' inputs are messages and records of up to 24 KB.
max_len() {
  case $1 in
    store_file) echo 65536 ;;
    picture_file) echo 20000 ;;
    *) echo 24000 ;;
  esac
}

run_target() {
  local target=$1
  local kept=$corpus_root/$target new=$run/$target log=$run/$target.log
  mkdir -p "$kept" "$new"
  local status=0
  # A wait of the code under test costs nothing under the targets' clocks: an input that takes
  # 20 s is a hang.
  nice "build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 \
    -max_len="$(max_len "$target")" -rss_limit_mb=4096 -print_final_stats=1 \
    -dict="fuzz/dict/$target.dict" -artifact_prefix="$run/$target-" \
    "$new" "$kept" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  # The processor time it had: on a machine shared with others, inputs per second of its own
  # processor time tell its speed better than inputs per second of the clock on the wall.
  times >"$run/$target.times"
  local cpu
  cpu=$(awk 'NR == 2 {
    split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$run/$target.times")
  # What reached something new goes into the kept corpus, and only that.
  nice "build-fuzz/bin/fuzz_$target" -merge=1 -max_len="$(max_len "$target")" \
    -dict="fuzz/dict/$target.dict" "$kept" "$new" >"$run/$target.merge.log" 2>&1 || true
  local executed rate final found
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  final=$( (grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" || true) | tail -1 |
    sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1, ft \2/p')
  found=$(find "$run" -maxdepth 1 -name "$target-*" ! -name "$target-slow-unit-*" | sort)
  {
    printf '%s: %s inputs, %s a second (%s a second of processor time), %s, exit status %s,' \
      "$target" "${executed:-?}" "${rate:-?}" \
      "$(awk -v n="${executed:-0}" -v t="$cpu" 'BEGIN { if (t > 0) printf "%d", n / t; else print "?" }')" \
      "${final:-no coverage line}" "$status"
    printf ' corpus %s inputs\n' "$(find "$kept" -type f | wc -l)"
    if [ -n "$found" ]; then
      echo "$found" | sed 's/^/  found: /'
    else
      echo "  found: nothing"
    fi
    find "$run" -maxdepth 1 -name "$target-slow-unit-*" | sed 's/^/  slow (no fault by itself): /'
  } >"$run/$target.summary"
  cat "$run/$target.summary"
  # A run that crashed leaves its scratch folder behind.
  for scratch in /dev/shm/wg-fuzz-*; do
    [ -e "$scratch" ] || continue
    kill -0 "${scratch##*-}" 2>/dev/null || rm -rf "$scratch"
  done
  return "$status"
}

failed=0
running=0
for target in "${targets[@]}"; do
  if ((running == jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
echo
echo "Summary ($run):"
cat "$run"/*.summary
exit "$failed"
