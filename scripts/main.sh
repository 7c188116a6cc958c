#!/usr/bin/env bash
# The main job: install what is needed, build, and run an upgrade with the
# command line: on a supported device if one is present, otherwise on the
# built-in emulated device.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNIX_BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
source "$top/scripts/compiler-cache.sh"
cmake -S "$top" -B "$build" -G Ninja "${tarnix_cache_args[@]}" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF \
  -DTARNIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
cli="$build/cli/tarnix-upgrade-cli"
if [ -n "${TARNIX_HID:-}" ] || [ -n "$("$cli" list 2>/dev/null)" ]; then
  exec "$cli" upgrade "$@"
fi
# The emulated device answers on 1 ms frames, as a full-speed USB device does.
echo "No supported device present: upgrading the built-in emulated device."
exec "$cli" upgrade --emulate=frame=1 "$@"
