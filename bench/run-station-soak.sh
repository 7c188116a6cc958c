#!/usr/bin/env bash
# The long soak of the flashing station (bench/station_soak.py): builds the
# command line in BUILD_DIR (made if missing, Release) and sends 11,000
# emulated units through one station process, kills it with SIGKILL after
# 10,200 results and finishes the rest with a second one on the same log.
# Exits non-zero on any failed check. Takes a few minutes.
#
#   bench/run-station-soak.sh BUILD_DIR [SOAK OPTIONS...]
#   e.g. bench/run-station-soak.sh build-release --slots 16
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [SOAK OPTIONS...]" >&2
  exit 2
fi
build_dir=$1
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARNIX_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build_dir" --target tarnix-upgrade-cli >/dev/null
echo "machine: $(nproc) processors, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), kernel $(uname -r)"
python3 "$source_dir/bench/station_soak.py" --cli "$build_dir/cli/tarnix-upgrade-cli" "$@"
