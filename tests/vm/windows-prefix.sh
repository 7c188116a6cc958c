#!/usr/bin/env bash
# windows-prefix.sh: makes, once, the Wine prefix in which the VM guest runs
# the Windows programs, and prints its path.
#
# A prefix of its own (${TARNIX_VM_WINE_PREFIX:-/var/cache/tarnix-vm-wine}),
# not the Windows stage's: the guest reads it through a read-only share for
# the whole run, and a prefix that another stage writes meanwhile (its
# installer test installs into it) would change under the guest's overlay.
# Made like the Windows stage's (tools/windows/wine-env.sh: 64-bit, no .NET or
# HTML engine, fonts, Wine-drawn window frames), plus the HID bus's settings
# for a guest without udevd, under
# HKLM\System\CurrentControlSet\Services\winebus:
#   DisableUdevd=1   winebus lists /dev/hidraw* itself and watches /dev
#   DisableInput=1   no Linux input devices (the guest has none to offer)
#   Enable SDL=0     no game controllers through SDL
# DisableHidraw stays 0: a device on a vendor usage page goes through hidraw.
# About 30 s and 700 MB the first time; nothing after that.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=${TARNIX_VM_WINE_PREFIX:-/var/cache/tarnix-vm-wine}
export TARNIX_WINE_PREFIX=$prefix
# shellcheck source=../../tools/windows/wine-env.sh
source "$HERE/../../tools/windows/wine-env.sh"

mkdir -p "$(dirname "$prefix")"
(
    flock 8
    if [ ! -f "$prefix/.tarnix-vm-ready" ]; then
        echo "windows-prefix: making $prefix" >&2
        tarnix_wine_prepare >&2
        tarnix_wine_stop
        key='HKLM\System\CurrentControlSet\Services\winebus'
        wine reg add "$key" /v DisableUdevd /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
        wine reg add "$key" /v DisableInput /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
        wine reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
        # The server writes the registry out when it ends.
        wineserver -w
        grep -q '"DisableUdevd"=dword:00000001' "$prefix/system.reg" ||
            { echo "windows-prefix: the winebus settings did not reach $prefix/system.reg" >&2; exit 1; }
        touch "$prefix/.tarnix-vm-ready"
    fi
) 8>"$prefix.vm-lock"
echo "$prefix"
