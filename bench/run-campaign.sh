#!/usr/bin/env bash
# The seeded fault campaign: RUNS upgrades, each with its own mix of late,
# repeated, dropped and rejected answers, failed writes, bad checksums,
# garbage and sector erases, on devices of every kind of bytes 1-2 (the block
# index, zeros, a constant, the index swapped, the index + 1, random); every
# run that ends complete is checked byte for byte against the image sent,
# and every run goes through a plain host too: a failure of the tool where
# that host completed with every answer in step is a defect. The runs are split over JOBS processes (most of a run is spent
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
cat "$out"/*.txt | grep -E '^(DEFECT|BEYOND THE HOST|STRAYS)' || true
# The shards' tables, summed per device kind.
cat "$out"/*.txt | awk '
  $1 ~ /^(index|zero|const|swapped|plus1|random)$/ && NF == 15 {
    k = $1; if (!(k in runs)) order[++n] = k
    runs[k] += $2; done[k] += $3; rej[k] += $4; failed[k] += $5; defects[k] += $6
    beyond[k] += $7; pok[k] += $8; pbad[k] += $9; instep[k] += $10; needless[k] += $11
    strays[k] += $12; ms[k] += $2 * $13; pms[k] += $2 * $15
    if ($14 > max[k]) max[k] = $14
  }
  END {
    printf "%-8s %6s %9s %8s %6s %7s %6s %9s %9s %7s %8s %6s %8s %9s %8s\n", "kind", "runs",
      "completed", "rejected", "failed", "defects", "beyond", "plain-ok", "plain-bad", "instep",
      "needless", "strays", "mean-ms", "max-ms", "plain-ms"
    for (i = 1; i <= n; i++) {
      k = order[i]
      printf "%-8s %6d %9d %8d %6d %7d %6d %9d %9d %7d %8d %6d %8.1f %9.1f %8.1f\n", k, runs[k],
        done[k], rej[k], failed[k], defects[k], beyond[k], pok[k], pbad[k], instep[k],
        needless[k], strays[k], runs[k] ? ms[k] / runs[k] : 0, max[k],
        runs[k] ? pms[k] / runs[k] : 0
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
