#!/usr/bin/env bash
# Configures a Release build in BUILD_DIR (made if missing), builds the
# benchmark and runs it. The last line printed is the JSON summary.
#
#   bench/run-benchmark.sh BUILD_DIR [--quick]
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [--quick]" >&2
  exit 2
fi
build_dir=$1
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARNIX_BUILD_GUI=OFF -DTARNIX_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --target tarnix-bench >/dev/null
echo "machine: $(nproc) processors, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), kernel $(uname -r)"
"$build_dir/bench/tarnix-bench" "$@"
