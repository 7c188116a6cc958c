#!/usr/bin/env bash
# Units per minute of the flashing station on emulated units that answer on
# 1 ms USB frames, for 1, 4 and 16 slots, against `upgrade --all` on the same
# units: the station with an operator who swaps each unit the moment it is
# done (swap-ms=0), with and without its log; `upgrade --all --count N` run
# once per fixture-full, as a shell loop around a batch tool would, with the
# fixture refilled at once. Builds BUILD_DIR (Release) if needed. Prints a
# table; judges nothing.
#
#   bench/run-station-bench.sh BUILD_DIR [UNITS_PER_SLOT]     (default 8)
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [UNITS_PER_SLOT]" >&2
  exit 2
fi
build_dir=$1
per_slot=${2:-8}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARNIX_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build_dir" --target tarnix-upgrade-cli >/dev/null
cli=$build_dir/cli/tarnix-upgrade-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
per_minute() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.0f", n * 60 / (b - a) }'; }

echo "machine: $(nproc) processors, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), kernel $(uname -r)"
echo "units per slot: $per_slot; frames of 1 ms (about 0.78 s per unit alone)"
printf '%-6s %8s %22s %22s %22s\n' slots units "station units/min" "station+log units/min" "upgrade --all units/min"
for slots in 1 4 16; do
  units=$((slots * per_slot))
  t0=$(now)
  "$cli" station --quiet --max "$units" --emulate="count=$slots,frame=1,swap-ms=0,units=$per_slot" >/dev/null 2>&1
  t1=$(now)
  rm -f "$work/log"
  "$cli" station --quiet --max "$units" --log "$work/log" \
    --emulate="count=$slots,frame=1,swap-ms=0,units=$per_slot" >/dev/null 2>&1
  t2=$(now)
  for ((round = 0; round < per_slot; round++)); do
    "$cli" upgrade --all --count "$slots" --quiet --emulate="count=$slots,frame=1" >/dev/null 2>&1
  done
  t3=$(now)
  printf '%-6s %8s %22s %22s %22s\n' "$slots" "$units" "$(per_minute "$units" "$t0" "$t1")" \
    "$(per_minute "$units" "$t1" "$t2")" "$(per_minute "$units" "$t2" "$t3")"
done
