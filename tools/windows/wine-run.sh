#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix: the emulator that
# CTest uses for the cross-built tests.
#
# The program's output goes through a file: Wine starts helper processes
# (the desktop process behind user32) that inherit the output handles of the
# program that needed them and outlive it, and a test runner reading a pipe
# would wait for them to let go.
set -uo pipefail
# shellcheck source=wine-env.sh
source "$(dirname "$0")/wine-env.sh"
if [[ ! -f $WINEPREFIX/.tarnix-ready ]] || [[ ${TARNIX_WINE_PREPARED:-} != 1 ]]; then
  tarnix_wine_prepare
fi
out="$(mktemp "${TMPDIR:-/tmp}/tarnix-wine-run.XXXXXX")"
trap 'rm -f "$out"' EXIT
wine "$@" </dev/null >"$out" 2>&1
status=$?
cat "$out"
exit "$status"
