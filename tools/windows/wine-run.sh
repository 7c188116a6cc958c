#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix: the emulator that
# CTest uses for the cross-built tests.
set -euo pipefail
# shellcheck source=wine-env.sh
source "$(dirname "$0")/wine-env.sh"
if [[ ! -f $WINEPREFIX/.tarnix-ready ]] || [[ ${TARNIX_WINE_PREPARED:-} != 1 ]]; then
  tarnix_wine_prepare
fi
exec wine "$@"
