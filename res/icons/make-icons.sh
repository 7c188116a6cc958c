#!/bin/sh
# Renders the window icon's PNG sizes from its SVG source. Needs rsvg-convert
# (Debian package librsvg2-bin). The PNGs are committed; run this after
# changing the SVG.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 24 32 48 256; do
  rsvg-convert --width "$size" --height "$size" \
    --output "$here/tarnix-upgrade-$size.png" "$here/tarnix-upgrade.svg"
done
