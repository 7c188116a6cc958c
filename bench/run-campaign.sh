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
trap 'rm -rf "$out"' EXIT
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
cat "$out"/*.txt | grep '^DEFECT' || true
# The shards' tables, summed per device kind.
cat "$out"/*.txt | awk '
  $1 == "echoes" || ($1 == "no" && $2 == "echo") {
    k = ($1 == "echoes") ? "echoes" : "no echo"; o = ($1 == "echoes") ? 1 : 2
    runs[k] += $(o + 1); done[k] += $(o + 2); after[k] += $(o + 3); failed[k] += $(o + 4)
    defects[k] += $(o + 5); ms[k] += $(o + 1) * $(o + 6); if ($(o + 7) > max[k]) max[k] = $(o + 7)
  }
  END {
    printf "%-10s %6s %9s %22s %6s %7s %9s %9s\n", "device", "runs", "completed",
      "of them after a reject", "failed", "defects", "mean ms", "max ms"
    n = split("echoes,no echo", kinds, ",")
    for (i = 1; i <= n; i++) {
      k = kinds[i]
      printf "%-10s %6d %9d %22d %6d %7d %9.1f %9.1f\n", k, runs[k], done[k], after[k],
        failed[k], defects[k], runs[k] ? ms[k] / runs[k] : 0, max[k]
    }
  }'
echo "campaign: $([[ $status -eq 0 ]] && echo passed || echo FAILED)"
exit $status
