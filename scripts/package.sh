#!/usr/bin/env bash
# Builds the Debian packages tarnix-upgrade-cli and tarnix-upgrade into dist/
# (or OUT_DIR), from a Release build of their own in build-package/ with
# Debian's hardening flags. Installs what is missing first.
# Usage: scripts/package.sh [OUT_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/dist}
build=${TARNIX_PACKAGE_BUILD_DIR:-$top/build-package}

"$top/scripts/install-deps.sh" "$top/scripts/packages.txt" "$top/gui-qt/packages.txt" \
  "$top/scripts/package-packages.txt"

# The flags Debian builds its own packages with (-O2), every hardening
# option on; the Release type adds only NDEBUG. Packaged programs link the
# system's libraries dynamically, so that their updates reach them.
flags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)
eval "$flags"
source "$top/scripts/compiler-cache.sh"
cmake -S "$top" -B "$build" -G Ninja "${tarnix_cache_args[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DTARNIX_BUILD_TESTS=OFF -DTARNIX_BUILD_BENCH=OFF -DTARNIX_STATIC_CLI=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$build"
rm -rf "$build/cpack"
(cd "$build" && cpack -B "$build/cpack")
mkdir -p "$out"
rm -f "$out"/tarnix-upgrade*.deb
cp "$build"/cpack/*.deb "$out/"
ls -l "$out"/*.deb
