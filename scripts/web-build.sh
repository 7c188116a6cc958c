#!/usr/bin/env bash
# Builds the page (web/) with Debian's Emscripten into BUILD_DIR (default
# build-web/): the static files land in BUILD_DIR/web/site/, and their release
# archive in dist/tarnix-upgrade-web-VERSION.zip. Installs Emscripten when it
# is missing.
# Usage: scripts/web-build.sh [BUILD_DIR [CMAKE_ARGS...]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-web}
[ $# -gt 0 ] && shift
"$top/scripts/install-deps.sh" "$top/web/packages.txt"

# Debian's Emscripten runs its JavaScript tools with the node on the PATH,
# which may not look where Debian keeps their modules (acorn).
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
source "$top/scripts/compiler-cache.sh"
emcmake cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF \
  "${tarnix_cache_args[@]}" "$@" >/dev/null
cmake --build "$dir" --target all tarnix-upgrade-web-archive
mkdir -p "$top/dist"
cp "$dir"/tarnix-upgrade-web-*.zip "$top/dist/"
echo "the page: $dir/web/site/ (its release archive in $top/dist/)"
