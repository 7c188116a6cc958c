#!/usr/bin/env bash
# run-windows-tests.sh BUILD_WIN [BUILD_LINUX]
# The Windows stage on the real kernel: the cross-built tarnix-upgrade-cli.exe
# (and the window, tarnix-upgrade.exe) under Wine inside the VM guest, against
# uhid devices, through Wine's own HID stack (see guest-windows.sh). One boot,
# one Wine start, every scenario. Ends with "N passed, N failed"; exit status
# 0 only if every scenario passed.
#
# BUILD_WIN is a mingw-w64 build (tools/windows/build-and-test.sh makes one);
# BUILD_LINUX, if given, a Linux build whose tarnix-upgrade-cli is timed in the
# same guest for the per-report figure.
#
# Environment:
#   TARNIX_FIRMWARE   the image the programs embed (default: the build's)
#   TARNIX_VENDOR_ID  family vendor ID (default: the build's)
#   TARNIX_VM_SKIP, TARNIX_VM_ONLY   scenario names to skip / to run alone
#   TARNIX_VM_GUARD   hang guard for one program run in the guest, s (default
#                     180; Wine's start gets five times as long)
#   TARNIX_VM_TIMEOUT hang guard for the whole VM run, s (default 1800; the
#                     stage takes 2-3 minutes on a 2-core host with a load of
#                     7, and several times that with a load of 15)
#   TARNIX_VM_CACHE   kernel cache (default /var/cache/tarnix-vm)
#   TARNIX_VM_WINE_PREFIX   the guest's Wine prefix (see windows-prefix.sh)
#   TARNIX_VM_NO_WINDOW=1   leave the window program out (no X server)
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 BUILD_WIN [BUILD_LINUX]" >&2; exit 64; }
BUILD=$(cd "$1" 2>/dev/null && pwd) || { echo "FAIL winvm-stage: no build directory $1"; echo "0 passed, 1 failed"; exit 1; }
LINUX_BUILD=${2:-}
OUT=$BUILD/tests-winvm
t_start=$(date +%s.%N)
secs_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

abort() {
    echo "FAIL winvm-stage: $*"
    echo "0 passed, 1 failed"
    exit 1
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt" 2>/dev/null | head -n1; }
CLI=$BUILD/cli/tarnix-upgrade-cli.exe
GUI=$BUILD/gui-win32/tarnix-upgrade.exe
[ -f "$CLI" ] || abort "tarnix-upgrade-cli.exe not found at $CLI (cross-build it first)"
FW=${TARNIX_FIRMWARE:-$(cache_value TARNIX_FIRMWARE)}
FW=${FW:-$SRC/res/firmware/tarnix-firmware.bin}
[ -s "$FW" ] || abort "firmware image $FW is missing or empty"
vendor=${TARNIX_VENDOR_ID:-$(cache_value TARNIX_VENDOR_ID)}
vendor=$(printf '%04x' "$((${vendor:-0x1209}))") || abort "bad vendor ID $vendor"
LINUX_CLI=""
if [ -n "$LINUX_BUILD" ]; then
    LINUX_CLI=$LINUX_BUILD/cli/tarnix-upgrade-cli
    [ -x "$LINUX_CLI" ] || abort "no Linux tarnix-upgrade-cli at $LINUX_CLI"
fi

rm -rf "$OUT"
mkdir -p "$OUT/share"

# ---- host preparation ----------------------------------------------------------
t0=$(date +%s.%N)
bash "$HERE/setup.sh" > "$OUT/setup.env" 2> "$OUT/setup.log" || { cat "$OUT/setup.log"; abort "setup.sh failed"; }
bash "$SRC/tools/windows/setup.sh" >> "$OUT/setup.log" 2>&1 || { tail -n 20 "$OUT/setup.log"; abort "the Windows stage's packages could not be installed"; }
PREFIX=$(bash "$HERE/windows-prefix.sh" 2>> "$OUT/setup.log") || { tail -n 20 "$OUT/setup.log"; abort "the Wine prefix could not be made"; }
echo "TIME setup_s=$(secs_since "$t0")"

DEV=$OUT/uhid-device
# The VM stage's device program, when the Linux build holds one as new as
# its source; otherwise built here.
vm_dev=${LINUX_BUILD:+$LINUX_BUILD/tests-vm/uhid-device}
if [ -n "$vm_dev" ] && [ -x "$vm_dev" ] && [ ! "$HERE/uhid-device.cpp" -nt "$vm_dev" ]; then
    cp "$vm_dev" "$DEV"
else
    g++ -std=c++20 -O2 -Wall -Wextra -static -o "$DEV" "$HERE/uhid-device.cpp" || abort "cannot build uhid-device"
fi
ln -sf uhid-device "$OUT/uhid-rtt"
"$DEV" pattern 4099 2 "$OUT/share/image-partial.bin"
"$DEV" pattern 8192 3 "$OUT/share/image-8k.bin"

# Wine's commands in /usr/bin are links through /etc/alternatives, which the
# guest does not see: it is given the files they lead to.
for c in wine wineserver; do
    case $(realpath /usr/bin/$c) in /usr/*) ;; *) abort "/usr/bin/$c does not lead into /usr" ;; esac
done

# The directory the guest mounts at this same path: the programs and the
# image file that --image reads from the host.
cp "$CLI" "$OUT/share/"
gui_exe=""
if [ -f "$GUI" ] && [ "${TARNIX_VM_NO_WINDOW:-}" != 1 ]; then
    cp "$GUI" "$OUT/share/"
    gui_exe=$OUT/share/tarnix-upgrade.exe
fi

blocks() { echo $(( ($1 + 31) / 32 )); }
cat > "$OUT/config" <<EOF
VENDOR=$vendor
FW=/tarnix/fw/tarnix-firmware.bin
FW_BLOCKS=$(blocks "$(stat -c %s "$FW")")
ODD=/tarnix/fw/image-partial.bin
ODD_BLOCKS=$(blocks 4099)
MID=/tarnix/fw/image-8k.bin
MID_BLOCKS=$(blocks 8192)
STAGE=$OUT/share
HOST_ODD=$OUT/share/image-partial.bin
HOST_MID=$OUT/share/image-8k.bin
CLI_EXE=$OUT/share/tarnix-upgrade-cli.exe
GUI_EXE=$gui_exe
LINUX_CLI=${LINUX_CLI:+/tarnix/bin/tarnix-upgrade-cli}
WINE=$(realpath /usr/bin/wine)
WINESERVER=$(realpath /usr/bin/wineserver)
GUARD=${TARNIX_VM_GUARD:-180}
SKIP="${TARNIX_VM_SKIP:-}"
ONLY="${TARNIX_VM_ONLY:-}"
EOF
echo "winvm stage: vendor 0x$vendor, firmware $(stat -c %s "$FW") bytes, $CLI${gui_exe:+ and the window}, prefix $PREFIX"

# ---- the VM ------------------------------------------------------------------------
# Two gigabytes: Wine, its services and an X server run in the guest. The
# guest sees the host's /usr, the prefix and the stage's directory, each
# read-only, and nothing else of the host.
t0=$(date +%s.%N)
export TARNIX_VM_WORK=$OUT/vm TARNIX_VM_TIMEOUT=${TARNIX_VM_TIMEOUT:-1800} TARNIX_VM_MEM=2G
export TARNIX_VM_SHARES="usr=/usr wineprefix=$PREFIX stage=$OUT/share"
bash "$HERE/run-vm.sh" "$HERE/guest-windows.sh" \
    "$DEV=/tarnix/bin/uhid-device" "$OUT/uhid-rtt=/tarnix/bin/uhid-rtt" "$OUT/config=/tarnix/config" \
    "$FW=/tarnix/fw/tarnix-firmware.bin" "$OUT/share/image-partial.bin=/tarnix/fw/image-partial.bin" \
    "$OUT/share/image-8k.bin=/tarnix/fw/image-8k.bin" "$HERE/guest-window.sh=/tarnix/guest-window.sh" \
    "$HERE/guest-devices.sh=/tarnix/guest-devices.sh" "$HERE/guest-wine.sh=/tarnix/guest-wine.sh" \
    /etc/ld.so.cache=/tarnix/etc/ld.so.cache \
    ${LINUX_CLI:+"$LINUX_CLI=/tarnix/bin/tarnix-upgrade-cli"} | tee "$OUT/guest.log"
vm_rc=${PIPESTATUS[0]}
echo "TIME vm_run_s=$(secs_since "$t0") (boot, Wine, all scenarios, power-off)"
echo "TIME stage_s=$(secs_since "$t_start")"

result=$(grep -a '^RESULT passed=' "$OUT/guest.log" | tail -n1)
passed=$(echo "$result" | sed -n 's/.*passed=\([0-9]*\).*/\1/p')
failed=$(echo "$result" | sed -n 's/.*failed=\([0-9]*\).*/\1/p')
if [ -z "$result" ]; then
    echo "FAIL winvm-stage: the guest did not finish its scenarios (run-vm status $vm_rc; console log: $TARNIX_VM_WORK/console.log)"
    passed=$(grep -ac '^PASS ' "$OUT/guest.log")
    failed=$(( $(grep -ac '^FAIL ' "$OUT/guest.log") + 1 ))
elif [ "$vm_rc" != 0 ] && [ "$failed" = 0 ]; then
    echo "FAIL winvm-stage: run-vm status $vm_rc"
    failed=1
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
