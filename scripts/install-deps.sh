#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those missing.
# Usage: scripts/install-deps.sh [LIST...]   (default: every packages.txt of the project)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  lists=("$top/scripts/packages.txt")
  for extra in "$top"/gui-qt/packages.txt "$top"/bench/packages.txt; do
    [ -f "$extra" ] && lists+=("$extra")
  done
fi
wanted=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet; refresh them once if needed.
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
