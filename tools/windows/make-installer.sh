#!/usr/bin/env bash
# Makes the Windows downloads from a cross build, into OUT_DIR:
#   tarnix-upgrade-VERSION-setup.exe        the installer (NSIS)
#   tarnix-upgrade-VERSION-windows-x64.zip  the two programs and README.txt
# The programs are stripped of their debugging information on the way.
#
#   tools/windows/make-installer.sh [BUILD_DIR] [OUT_DIR]   (build-win, dist)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/tools/windows"
build="${1:-$root/build-win}"
out="${2:-$root/dist}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ -n $version ]] || { echo "make-installer: $build is not a configured build" >&2; exit 1; }
gui="$build/gui-win32/tarnix-upgrade.exe"
cli="$build/cli/tarnix-upgrade-cli.exe"
for program in "$gui" "$cli"; do
  [[ -f $program ]] || { echo "make-installer: $program is not built" >&2; exit 1; }
done

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
folder="$stage/tarnix-upgrade-$version"
mkdir -p "$folder"
x86_64-w64-mingw32-strip -o "$folder/tarnix-upgrade.exe" "$gui"
x86_64-w64-mingw32-strip -o "$folder/tarnix-upgrade-cli.exe" "$cli"
# Windows line ends, for Notepad.
sed "s/@VERSION@/$version/g; s/\$/\r/" "$here/installer/README.txt.in" >"$folder/README.txt"

setup="$out/tarnix-upgrade-$version-setup.exe"
zip="$out/tarnix-upgrade-$version-windows-x64.zip"
makensis -V2 -NOCD -DVERSION="$version" -DGUI_EXE="$folder/tarnix-upgrade.exe" \
  -DCLI_EXE="$folder/tarnix-upgrade-cli.exe" -DREADME="$folder/README.txt" \
  -DICON="$root/res/windows/tarnix-upgrade.ico" -DOUTFILE="$setup" \
  "$here/installer/tarnix-upgrade.nsi"
rm -f "$zip"
(cd "$stage" && zip -q -X -r "$zip" "tarnix-upgrade-$version")
ls -l "$setup" "$zip"
