#!/usr/bin/env bash
# The seeded fault campaign: RUNS upgrades, each with its own mix of late,
# repeated, dropped and rejected answers, failed writes, bad checksums and
# sector erases, on devices that echo the block index and devices that do
# not; every run that ends complete is checked byte for byte against the
# image sent. The runs are split over JOBS processes (most of a run is spent
# waiting for answers). Builds tarnix-soak in BUILD_DIR (Release unless
# configured already). Exits non-zero on any defect.
#
#   bench/run-campaign.sh BUILD_DIR [RUNS [SEED [JOBS]]]
#   e.g. bench/run-campaign.sh build-release 1000 1 8
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS [SEED [JOBS]]]" >&2
  exit 2
fi
build_dir=$1
runs=${2:-1000}
seed=${3:-1}
jobs=${4:-8}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARNIX_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build_dir" --target tarnix-soak >/dev/null
out=$(mktemp -d)
per=$(((runs + jobs - 1) / jobs))
for ((j = 0; j < jobs; j++)); do
  # Shard j takes the seeds of campaign seed SEED * JOBS + j.
  "$build_dir/bench/tarnix-soak" --campaign "$per" --seed $((seed * jobs + j)) >"$out/$j.txt" &
done
status=0
wait || status=1
for ((j = 0; j < jobs; j++)); do
  [[ $(tail -n 1 "$out/$j.txt") == "campaign: passed"* ]] || status=1
done
cat "$out"/*.txt | grep -E '^(DEFECT|BEYOND THE HOST)' || true
# The shards' tables, summed per device kind.
cat "$out"/*.txt | awk '
  $1 == "echoes" || ($1 == "no" && $2 == "echo") {
    k = ($1 == "echoes") ? "echoes" : "no echo"; o = ($1 == "echoes") ? 1 : 2
    runs[k] += $(o + 1); done[k] += $(o + 2); after[k] += $(o + 3); failed[k] += $(o + 4)
    defects[k] += $(o + 5); beyond[k] += $(o + 6); ms[k] += $(o + 1) * $(o + 7)
    if ($(o + 8) > max[k]) max[k] = $(o + 8)
  }
  END {
    printf "%-10s %6s %9s %22s %6s %7s %15s %9s %9s\n", "device", "runs", "completed",
      "of them after a reject", "failed", "defects", "beyond the host", "mean ms", "max ms"
    n = split("echoes,no echo", kinds, ",")
    for (i = 1; i <= n; i++) {
      k = kinds[i]
      printf "%-10s %6d %9d %22d %6d %7d %15d %9.1f %9.1f\n", k, runs[k], done[k], after[k],
        failed[k], defects[k], beyond[k], runs[k] ? ms[k] / runs[k] : 0, max[k]
    }
  }'
if [[ $status -eq 0 ]]; then
  rm -rf "$out"
  echo "campaign: passed"
else
  # A shard that died says so only in its own output: keep them all.
  echo "campaign: FAILED (each shard's output is in $out)"
fi
exit $status
