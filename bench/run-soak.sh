#!/usr/bin/env bash
# The long fault soak: builds tarnix-soak in BUILD_DIR (made if missing, with
# the build type and sanitizers already configured there, Release otherwise)
# and runs RUNS upgrades at each fault rate. Exits non-zero on any defect.
#
#   bench/run-soak.sh BUILD_DIR [RUNS [SEED [RATES]]]
#   e.g. bench/run-soak.sh build-release 20 1 0,0.001,0.003,0.01,0.03,0.1
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS [SEED [RATES]]]" >&2
  exit 2
fi
build_dir=$1
runs=${2:-20}
seed=${3:-1}
rates=${4:-0,0.001,0.003,0.01,0.03,0.1}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARNIX_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build_dir" --target tarnix-soak >/dev/null
"$build_dir/bench/tarnix-soak" --runs "$runs" --seed "$seed" --rates "$rates"
