#!/usr/bin/env bash
# Builds res/windows/tarnix-upgrade.ico, the Windows program's icon, from the
# program's PNG icons in res/icons/ (tarnix-upgrade-16.png ... -256.png, or
# 16.png ... 256.png). Thirteen images: 48, 32, 24 and 16 px at 4 and 8 bits
# per pixel for old displays, and 256, 48, 32, 24 and 16 px at 32 bits.
# A missing size is drawn from res/icons/tarnix-upgrade.svg.
#
# Needs icoutils (icotool) and imagemagick (convert); librsvg2-bin
# (rsvg-convert) to draw a missing size.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
icons="$root/res/icons"
out="${1:-$root/res/windows/tarnix-upgrade.ico}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in icotool convert; do
  command -v "$tool" >/dev/null || { echo "make-ico: $tool is missing (see tools/windows/setup.sh)" >&2; exit 1; }
done

# The source PNG of one size, or nothing.
source_png() {
  local size=$1 candidate
  for candidate in "$icons/tarnix-upgrade-$size.png" "$icons/tarnix-upgrade-${size}x$size.png" \
                   "$icons/$size.png" "$icons/${size}x$size.png" "$icons/${size}x$size/tarnix-upgrade.png"; do
    if [[ -f $candidate ]]; then echo "$candidate"; return; fi
  done
}

sizes=(256 48 32 24 16)
for size in "${sizes[@]}"; do
  src="$(source_png "$size")"
  if [[ -n $src ]]; then
    convert "$src" -resize "${size}x$size" -background none -gravity center \
      -extent "${size}x$size" "PNG32:$work/$size.png"
  elif [[ -f $icons/tarnix-upgrade.svg ]] && command -v rsvg-convert >/dev/null; then
    rsvg-convert -w "$size" -h "$size" "$icons/tarnix-upgrade.svg" -o "$work/svg.png"
    convert "$work/svg.png" "PNG32:$work/$size.png"
  else
    echo "make-ico: no $size px PNG in res/icons/ and no way to draw one" >&2
    exit 1
  fi
done

# Palette images: transparency becomes the icon's mask (alpha cut at half),
# the colours are reduced to what the depth holds, less one for the mask.
args=()
for depth in 4 8; do
  colours=$(( depth == 4 ? 15 : 255 ))
  for size in 48 32 24 16; do
    convert "$work/$size.png" -channel A -threshold 50% +channel \
      -dither None -colors "$colours" "PNG8:$work/$size-$depth.png"
    args+=(--bit-depth="$depth" "$work/$size-$depth.png")
  done
done
for size in "${sizes[@]}"; do
  if (( size == 256 )); then
    args+=(--bit-depth=32 --raw="$work/$size.png")
  else
    args+=(--bit-depth=32 "$work/$size.png")
  fi
done
icotool --create --output="$out" "${args[@]}"
icotool --list "$out"
