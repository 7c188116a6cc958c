#!/usr/bin/env bash
# run-tests.sh BUILD_DIR
# The VM test stage: runs tarnix-upgrade-cli against virtual devices on the real
# Linux HID stack (uhid -> hid-generic -> hidraw) inside a qemu guest, all
# scenarios in one boot (see guest-tests.sh). Ends with "N passed, N failed";
# exit status 0 only if every scenario passed.
#
# Environment:
#   TARNIX_CLI        the tool (default BUILD_DIR/cli/tarnix-upgrade-cli)
#   TARNIX_FIRMWARE   the image the tool embeds, to compare with what the
#                     devices received (default SRC/res/firmware/tarnix-firmware.bin)
#   TARNIX_VENDOR_ID  family vendor ID (default: from `tarnix-upgrade-cli
#                     --version`, a "vendor 0xVVVV" line; else 0x1209)
#   TARNIX_VM_SKIP    space-separated scenario names to skip
#   TARNIX_VM_ONLY    space-separated scenario names to run, skipping all others
#   TARNIX_VM_GUARD   hang guard for one tool run in the guest, s (default 120)
#   TARNIX_VM_TIMEOUT hang guard for the whole VM run, s (default 900)
#   TARNIX_VM_CACHE   kernel cache (default /var/cache/tarnix-vm)
#   TARNIX_VM_COMPARE "NAME=PATH ..." other builds of the tool, timed beside it
#                     in the speed scenario (before/after comparisons)
#   TARNIX_VM_SPEED_RUNS  rounds of the speed scenario (default 5, at least 3)
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 64; }
BUILD=$(mkdir -p "$1" && cd "$1" && pwd)
OUT=$BUILD/tests-vm
mkdir -p "$OUT"
t_start=$(date +%s.%N)
secs_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

# Fails the stage before any VM work, with the reason and a closing line.
abort() {
    echo "FAIL vm-stage: $*"
    echo "0 passed, 1 failed"
    exit 1
}

CLI=${TARNIX_CLI:-$BUILD/cli/tarnix-upgrade-cli}
[ -f "$CLI" ] && [ -x "$CLI" ] || abort "tarnix-upgrade-cli not found or not executable at $CLI (build it first, or set TARNIX_CLI)"
FW=${TARNIX_FIRMWARE:-$SRC/res/firmware/tarnix-firmware.bin}
[ -s "$FW" ] || abort "firmware image $FW is missing or empty"

# ---- host preparation ----------------------------------------------------------
t0=$(date +%s.%N)
bash "$HERE/setup.sh" > "$OUT/setup.env" 2> "$OUT/setup.log" || { cat "$OUT/setup.log"; abort "setup.sh failed"; }
echo "TIME setup_s=$(secs_since "$t0")"

t0=$(date +%s.%N)
DEV=$OUT/uhid-device
if [ ! -x "$DEV" ] || [ "$HERE/uhid-device.cpp" -nt "$DEV" ]; then
    g++ -std=c++20 -O2 -Wall -Wextra -static -o "$DEV.tmp" "$HERE/uhid-device.cpp" || abort "cannot build uhid-device"
    mv "$DEV.tmp" "$DEV"
fi
ln -sf uhid-device "$OUT/uhid-rtt"
REF=$OUT/reference-client
if [ ! -x "$REF" ] || [ "$HERE/reference-client.cpp" -nt "$REF" ] || [ "$SRC/protocol/report.cpp" -nt "$REF" ]; then
    g++ -std=c++20 -O2 -Wall -Wextra -static -I"$SRC" -o "$REF.tmp" "$HERE/reference-client.cpp" \
        "$SRC/protocol/report.cpp" || abort "cannot build reference-client"
    mv "$REF.tmp" "$REF"
fi
COMPARE=() compare_names=""
for pair in ${TARNIX_VM_COMPARE:-}; do
    [ -x "${pair#*=}" ] || abort "TARNIX_VM_COMPARE: ${pair#*=} is not executable"
    COMPARE+=("${pair#*=}=/tarnix/bin/compare-${pair%%=*}")
    compare_names="$compare_names ${pair%%=*}"
done
# strace in the guest gives the speed scenario its system call profile.
STRACE=()
if command -v strace >/dev/null 2>&1; then STRACE=("$(command -v strace)=/tarnix/bin/strace"); fi
# umockdev-record in the guest describes a device's hidraw node for
# tests/recordings/ (guest-record.sh).
UMOCKDEV=()
if command -v umockdev-record >/dev/null 2>&1; then
    UMOCKDEV=("$(command -v umockdev-record)=/tarnix/bin/umockdev-record")
fi
echo "TIME build_device_s=$(secs_since "$t0")"

if [ -n "${TARNIX_VENDOR_ID:-}" ]; then
    vendor=$TARNIX_VENDOR_ID
else
    vendor=$(timeout 10 "$CLI" --version 2>&1 | grep -oiE 'vendor 0x[0-9a-f]{1,4}' | head -n1 | awk '{print $2}')
    if [ -z "$vendor" ]; then
        echo "note: no 'vendor 0xVVVV' in \`$(basename "$CLI") --version\`; assuming 0x1209"
        vendor=0x1209
    fi
fi
vendor=$(printf '%04x' "$((vendor))") || abort "bad vendor ID $vendor"

fw_size=$(stat -c %s "$FW")
blocks() { echo $(( ($1 + 31) / 32 )); }
"$DEV" pattern 65536 1 "$OUT/image-64k.bin"
"$DEV" pattern 4099 2 "$OUT/image-partial.bin"
cat > "$OUT/config" <<EOF
VENDOR=$vendor
CLI=/tarnix/bin/tarnix-upgrade-cli
FW=/tarnix/fw/tarnix-firmware.bin
FW_BLOCKS=$(blocks "$fw_size")
BIG=/tarnix/fw/image-64k.bin
BIG_BLOCKS=2048
ODD=/tarnix/fw/image-partial.bin
ODD_BLOCKS=$(blocks 4099)
SKIP="${TARNIX_VM_SKIP:-}"
ONLY="${TARNIX_VM_ONLY:-}"
RULES=$([ -f "$BUILD/70-tarnix-upgrade.rules" ] && echo /etc/udev/rules.d/70-tarnix-upgrade.rules)
GUARD=${TARNIX_VM_GUARD:-120}
COMPARE="${compare_names# }"
SPEED_RUNS=${TARNIX_VM_SPEED_RUNS:-5}
EOF
echo "vm stage: vendor 0x$vendor, firmware $fw_size bytes ($(blocks "$fw_size") blocks), cli $CLI"

# The udev rule the build made for its vendor ID, tested in the guest.
rules=$([ -f "$BUILD/70-tarnix-upgrade.rules" ] && echo "$BUILD/70-tarnix-upgrade.rules")

# ---- the VM ------------------------------------------------------------------------
t0=$(date +%s.%N)
export TARNIX_VM_WORK=$OUT/vm TARNIX_VM_TIMEOUT=${TARNIX_VM_TIMEOUT:-900}
rm -rf "$TARNIX_VM_WORK"
bash "$HERE/run-vm.sh" "$HERE/guest-tests.sh" \
    "$DEV=/tarnix/bin/uhid-device" "$OUT/uhid-rtt=/tarnix/bin/uhid-rtt" \
    "$REF=/tarnix/bin/reference-client" "$HERE/guest-speed.sh=/tarnix/guest-speed.sh" "${STRACE[@]}" "${UMOCKDEV[@]}" "${COMPARE[@]}" \
    "$CLI=/tarnix/bin/tarnix-upgrade-cli" "$OUT/config=/tarnix/config" \
    "$FW=/tarnix/fw/tarnix-firmware.bin" "$OUT/image-64k.bin=/tarnix/fw/image-64k.bin" \
    "$OUT/image-partial.bin=/tarnix/fw/image-partial.bin" \
    "$HERE/guest-identity.sh=/tarnix/guest-identity.sh" "$HERE/guest-gadget.sh=/tarnix/guest-gadget.sh" \
    "$HERE/guest-station.sh=/tarnix/guest-station.sh" \
    "$HERE/guest-record.sh=/tarnix/guest-record.sh" \
    "$HERE/gadget-setup.sh=/tarnix/gadget-setup.sh" "$(command -v udevadm)=/tarnix/bin/udevadm" \
    ${rules:+"$rules=/etc/udev/rules.d/70-tarnix-upgrade.rules"} | tee "$OUT/guest.log"
vm_rc=${PIPESTATUS[0]}
echo "TIME vm_run_s=$(secs_since "$t0") (boot, all scenarios, power-off)"
echo "TIME stage_s=$(secs_since "$t_start")"

result=$(grep -a '^RESULT passed=' "$OUT/guest.log" | tail -n1)
passed=$(echo "$result" | sed -n 's/.*passed=\([0-9]*\).*/\1/p')
failed=$(echo "$result" | sed -n 's/.*failed=\([0-9]*\).*/\1/p')
if [ -z "$result" ]; then
    echo "FAIL vm-stage: the guest did not finish its scenarios (run-vm status $vm_rc; console log: $TARNIX_VM_WORK/console.log)"
    passed=$(grep -ac '^PASS ' "$OUT/guest.log")
    failed=$(( $(grep -ac '^FAIL ' "$OUT/guest.log") + 1 ))
elif [ "$vm_rc" != 0 ] && [ "$failed" = 0 ]; then
    echo "FAIL vm-stage: run-vm status $vm_rc"
    failed=1
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
