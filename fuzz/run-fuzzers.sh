#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in BUILD_DIR and runs each for
# SECONDS, starting from the seed corpus under fuzz/corpus/<target>/ (copied,
# so the committed seeds stay as they are). Fails on any crash, sanitizer
# report, leak or hang (an input that takes longer than 10 s).
#
#   fuzz/run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
targets=(reports uevent instance_id recording)

source "$source_dir/scripts/compiler-cache.sh"
CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja "${tarnix_cache_args[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_BUILD_FUZZ=ON -DTARNIX_BUILD_TESTS=OFF \
  -DTARNIX_BUILD_GUI=OFF -DTARNIX_BUILD_BENCH=OFF -DTARNIX_SANITIZE= >/dev/null
cmake --build "$build_dir" --target "${targets[@]/#/fuzz_}"

work="$build_dir/fuzz-run"
rm -rf "$work"
mkdir -p "$work/artifacts"
# One fuzzer per processor at a time (each is one process on one thread):
# every target still gets its SECONDS.
fuzz() {  # TARGET: runs it, its exit status in $work/TARGET.status
  local t=$1 rc=0
  mkdir -p "$work/corpus-$t"
  cp "$source_dir/fuzz/corpus/$t/"* "$work/corpus-$t/"
  timeout --kill-after=30 $((seconds * 2 + 120)) "$build_dir/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t-" "$work/corpus-$t" >"$work/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.status"
}
at_once=$(nproc)
for t in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $at_once ]]; do wait -n; done
  fuzz "$t" &
done
wait
status=0
for t in "${targets[@]}"; do
  log="$work/$t.log"
  echo "== fuzz_$t for ${seconds}s"
  if [[ $(cat "$work/$t.status") == 0 ]]; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "   ok: ${execs:-?} inputs, ${rate:-?}/s"
  else
    status=1
    echo "   FAILED (log: $log)"
    grep -E 'ERROR|SUMMARY|fuzz_[a-z_]+:|Test unit written|deadly signal|timeout' "$log" | head -20 || true
  fi
done
exit $status
