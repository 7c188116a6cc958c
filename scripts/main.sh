#!/usr/bin/env bash
# The main job: install what is needed, build, and run an upgrade with the
# command line. It writes a real device only when the arguments choose one
# (--device PATH, --serial, --port or --all; they go to `upgrade` as they
# are), or TARNIX_HID names the bus; otherwise the built-in emulated device,
# and it says so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNIX_BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
source "$top/scripts/compiler-cache.sh"
cmake -S "$top" -B "$build" -G Ninja "${tarnix_cache_args[@]}" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF \
  -DTARNIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
cli="$build/cli/tarnix-upgrade-cli"
chosen=
for arg in "$@"; do
  case "$arg" in
    -d | -d* | --device | --device=* | --serial | --serial=* | --port | --port=* | -a | --all) chosen=1 ;;
  esac
done
if [ -n "$chosen" ] || [ -n "${TARNIX_HID:-}" ]; then
  exec "$cli" upgrade "$@"
fi
# The emulated device answers on 1 ms frames, as a full-speed USB device does.
echo "Upgrading the built-in emulated device; a real one only when named:" \
  "$0 --device PATH (\`$cli list\` shows the paths)."
exec "$cli" upgrade --emulate=frame=1 "$@"
