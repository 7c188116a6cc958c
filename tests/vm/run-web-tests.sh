#!/usr/bin/env bash
# run-web-tests.sh BUILD_WEB [BUILD_LINUX]
# The web stage on the real kernel: the page (BUILD_WEB/web/site, made by
# scripts/web-build.sh) in headless Chromium inside the VM guest, against
# uhid devices, through Chromium's WebHID (see guest-web.sh). One boot, one
# Chromium start, every scenario. Ends with "N passed, N failed"; exit status
# 0 only if every scenario passed. The screenshot of the page after "Update
# is complete." lands in BUILD_WEB/tests-web/screenshot-web.png.
#
# BUILD_LINUX, if given, is a Linux build whose tarnix-upgrade-cli is timed in
# the same guest for the per-report figure beside the page's.
#
# Environment:
#   TARNIX_FIRMWARE   the image the page embeds (default: the build's)
#   TARNIX_VENDOR_ID  family vendor ID (default: the build's)
#   TARNIX_VM_SKIP, TARNIX_VM_ONLY   scenario names to skip / to run alone
#   TARNIX_VM_GUARD   hang guard for one step in the guest, s (default 180;
#                     Chromium's start and the page's load get eight times
#                     as long)
#   TARNIX_VM_TIMEOUT hang guard for the whole VM run, s (default 2700)
#   TARNIX_VM_ICOUNT  the guest's clock counts instructions, 2^N ns each
#                     (default 0; run-vm.sh): the page's 100 ms waits are
#                     the guest's own time, which a busy host does not eat
#   TARNIX_VM_CACHE   kernel cache (default /var/cache/tarnix-vm)
#   TARNIX_SCREENSHOT a path to copy the page's screenshot to when every
#                     scenario passed (none by default)
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 BUILD_WEB [BUILD_LINUX]" >&2; exit 64; }
BUILD=$(cd "$1" 2>/dev/null && pwd) || { echo "FAIL web-stage: no build directory $1"; echo "0 passed, 1 failed"; exit 1; }
LINUX_BUILD=${2:-}
OUT=$BUILD/tests-web
t_start=$(date +%s.%N)
secs_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

abort() {
    echo "FAIL web-stage: $*"
    echo "0 passed, 1 failed"
    exit 1
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt" 2>/dev/null | head -n1; }
SITE=$BUILD/web/site
[ -f "$SITE/index.html" ] && [ -f "$SITE/tarnix-upgrade-web.wasm" ] || abort "no page in $SITE (build it with scripts/web-build.sh)"
FW=${TARNIX_FIRMWARE:-$(cache_value TARNIX_FIRMWARE)}
FW=${FW:-$SRC/res/firmware/tarnix-firmware.bin}
[ -s "$FW" ] || abort "firmware image $FW is missing or empty"
vendor=${TARNIX_VENDOR_ID:-$(cache_value TARNIX_VENDOR_ID)}
vendor=$(printf '%04x' "$((${vendor:-0x1209}))") || abort "bad vendor ID $vendor"
CHROMIUM=/usr/lib/chromium/chromium
LINUX_CLI=""
if [ -n "$LINUX_BUILD" ]; then
    LINUX_CLI=$LINUX_BUILD/cli/tarnix-upgrade-cli
    [ -x "$LINUX_CLI" ] || abort "no Linux tarnix-upgrade-cli at $LINUX_CLI"
fi

rm -rf "$OUT"
mkdir -p "$OUT"

# ---- host preparation ----------------------------------------------------------
t0=$(date +%s.%N)
bash "$HERE/setup.sh" > "$OUT/setup.env" 2> "$OUT/setup.log" || { cat "$OUT/setup.log"; abort "setup.sh failed"; }
"$SRC/scripts/install-deps.sh" "$HERE/web-packages.txt" >> "$OUT/setup.log" 2>&1 ||
    { tail -n 20 "$OUT/setup.log"; abort "the web stage's packages could not be installed"; }
[ -x "$CHROMIUM" ] || abort "no Chromium at $CHROMIUM"
echo "TIME setup_s=$(secs_since "$t0")"

DEV=$OUT/uhid-device
g++ -std=c++20 -O2 -Wall -Wextra -static -o "$DEV" "$HERE/uhid-device.cpp" || abort "cannot build uhid-device"
# The page's file picker reads this at its host path: the guest sees the
# host's root.
"$DEV" pattern 8192 3 "$OUT/image-8k.bin"
"$DEV" pattern 4099 2 "$OUT/image-partial.bin"

blocks() { echo $(( ($1 + 31) / 32 )); }
cat > "$OUT/config" <<CONFIG
VENDOR=$vendor
FW=/tarnix/fw/tarnix-firmware.bin
FW_BLOCKS=$(blocks "$(stat -c %s "$FW")")
MID=/tarnix/fw/image-8k.bin
MID_BLOCKS=$(blocks 8192)
HOST_MID=$OUT/image-8k.bin
ODD=/tarnix/fw/image-partial.bin
ODD_BLOCKS=$(blocks 4099)
HOST_ODD=$OUT/image-partial.bin
SITE=$SITE
SERVE=$SRC/scripts/serve-web.py
DRIVER=$HERE/web-driver.py
SHOT=/tmp/tw/screenshot-web.png
LINUX_CLI=${LINUX_CLI:+/tarnix/bin/tarnix-upgrade-cli}
GUARD=${TARNIX_VM_GUARD:-180}
SKIP="${TARNIX_VM_SKIP:-}"
ONLY="${TARNIX_VM_ONLY:-}"
CONFIG
echo "web stage: vendor 0x$vendor, firmware $(stat -c %s "$FW") bytes, the page in $SITE"

# The guest's lines as they come, less the screenshot's (the log keeps it).
# The guest's TIME lines are on its own clock; each PASS and FAIL line gets
# the host's seconds since the stage began, where the real time went.
shown_lines() {
    local line shot=0
    while IFS= read -r line; do
        case $line in
            @@SCREENSHOT-BEGIN*) shot=1 ;;
            @@SCREENSHOT-END*) shot=0 ;;
            *) [ $shot = 1 ] && continue
               case $line in
                   PASS\ *|FAIL\ *) echo "$line [host $(secs_since "$t_start") s]" ;;
                   *) echo "$line" ;;
               esac ;;
        esac
    done
}

# ---- the VM ------------------------------------------------------------------------
# The guest sees the host's root, read-only; Chromium needs a gigabyte or so.
t0=$(date +%s.%N)
export TARNIX_VM_WORK=$OUT/vm TARNIX_VM_TIMEOUT=${TARNIX_VM_TIMEOUT:-2700} TARNIX_VM_MEM=1536M
export TARNIX_VM_ICOUNT=${TARNIX_VM_ICOUNT-0}
export TARNIX_VM_SHARES="host=/"
bash "$HERE/run-vm.sh" "$HERE/guest-web.sh" \
    "$DEV=/tarnix/bin/uhid-device" "$OUT/config=/tarnix/config" \
    "$FW=/tarnix/fw/tarnix-firmware.bin" "$OUT/image-8k.bin=/tarnix/fw/image-8k.bin" \
    "$OUT/image-partial.bin=/tarnix/fw/image-partial.bin" \
    "$HERE/guest-devices.sh=/tarnix/guest-devices.sh" \
    ${LINUX_CLI:+"$LINUX_CLI=/tarnix/bin/tarnix-upgrade-cli"} |
    tee "$OUT/guest.log" | shown_lines
vm_rc=${PIPESTATUS[0]}
echo "TIME vm_run_s=$(secs_since "$t0") (boot, Chromium, all scenarios, power-off)"
echo "TIME stage_s=$(secs_since "$t_start")"

sed -n '/^@@SCREENSHOT-BEGIN/,/^@@SCREENSHOT-END/p' "$OUT/guest.log" | sed '1d;$d' | tr -d '\r' |
    base64 -d > "$OUT/screenshot-web.png" 2>/dev/null && [ -s "$OUT/screenshot-web.png" ] &&
    echo "NOTE the screenshot: $OUT/screenshot-web.png"

result=$(grep -a '^RESULT passed=' "$OUT/guest.log" | tail -n1)
passed=$(echo "$result" | sed -n 's/.*passed=\([0-9]*\).*/\1/p')
failed=$(echo "$result" | sed -n 's/.*failed=\([0-9]*\).*/\1/p')
if [ -z "$result" ]; then
    echo "FAIL web-stage: the guest did not finish its scenarios (run-vm status $vm_rc; console log: $TARNIX_VM_WORK/console.log)"
    passed=$(grep -ac '^PASS ' "$OUT/guest.log")
    failed=$(( $(grep -ac '^FAIL ' "$OUT/guest.log") + 1 ))
elif [ "$vm_rc" != 0 ] && [ "$failed" = 0 ]; then
    echo "FAIL web-stage: run-vm status $vm_rc"
    failed=1
fi
if [ -n "${TARNIX_SCREENSHOT:-}" ] && [ "$failed" = 0 ] && [ -s "$OUT/screenshot-web.png" ]; then
    cp "$OUT/screenshot-web.png" "$TARNIX_SCREENSHOT" && echo "NOTE the screenshot copied to $TARNIX_SCREENSHOT"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
