#!/bin/sh
# Renders the window to a PNG on Qt's offscreen platform, no display needed.
#   gui-qt/screenshot.sh BUILD_DIR OUT.png
# BUILD_DIR is a configured build of the project (the tool is built in it).
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT.png" >&2
  exit 2
fi
build=$1
out=$2
cmake --build "$build" --target tarnix-upgrade-screenshot
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen "$build/gui-qt/tarnix-upgrade-screenshot" "$out"
echo "wrote $out"
