#!/usr/bin/env bash
# Configures, builds and runs CTest in one build folder.
# Usage: scripts/unit-build.sh BUILD_DIR [CMAKE_ARGS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
source "$top/scripts/compiler-cache.sh"
cmake -S "$top" -B "$dir" -G Ninja "${tarnix_cache_args[@]}" "$@" >/dev/null
cmake --build "$dir"
cd "$dir"
ctest -j2 --timeout 600
