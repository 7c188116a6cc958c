#!/bin/sh
# Renders the window, the device chooser, a failed run's result box and the
# box of a device this user may not open to PNG files on Qt's offscreen
# platform, no display needed:
#   gui-qt/screenshot.sh BUILD_DIR OUT_DIR
# writes OUT_DIR/screenshot-linux.png, screenshot-linux-chooser.png,
# screenshot-linux-failure.png and screenshot-linux-permission.png. BUILD_DIR is a configured build of the
# project (the tool is built in it).
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$1
out=$2
cmake --build "$build" --target tarnix-upgrade-screenshot
mkdir -p "$out"
for kind in window chooser failure permission; do
  case $kind in
    window) file="$out/screenshot-linux.png" ;;
    *) file="$out/screenshot-linux-$kind.png" ;;
  esac
  QT_QPA_PLATFORM=offscreen "$build/gui-qt/tarnix-upgrade-screenshot" "$kind" "$file"
  echo "wrote $file"
done
