#!/usr/bin/env bash
# tests/recordings/remake.sh BUILD_DIR [NAME...]
# Remakes the recordings in this folder from the VM stage: runs only the
# recording scenarios of tests/vm/guest-record.sh (the tool of BUILD_DIR on
# the real uhid and USB gadget stacks under qemu), takes each recording out
# of the guest's log and writes it here as NAME.jsonl (NAME without its
# "record-" prefix), with NAME.umockdev beside it where the guest had
# umockdev-record (the device's hidraw node, for the umockdev replay). A
# recording is replaced only when its scenario passed.
# NAMEs: the scenarios to remake (default: all of them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [NAME...]" >&2; exit 64; }
build=$1
shift
all=$(sed -n 's/^record_[a-z]* \(record-[a-z-]*\) .*/\1/p' "$src/tests/vm/guest-record.sh")
names=$(echo ${*:-$all})

TARNIX_VM_ONLY="$names" bash "$src/tests/vm/run-tests.sh" "$build" || true
log=$build/tests-vm/guest.log
# take KIND NAME: the file the guest printed between "KIND NAME" and "KIND-END NAME".
take() {
    tr -d '\r' < "$log" |
        awk -v b="$1 $2" -v e="$1-END $2" '$0 == e { on = 0 } on { print } $0 == b { on = 1 }' |
        base64 -d | gunzip
}
status=0
for name in $names; do
    if ! grep -qx "PASS $name" <(tr -d '\r' < "$log"); then
        echo "$name: the scenario did not pass; its recording is left as it was" >&2
        status=1
        continue
    fi
    out=$here/${name#record-}.jsonl
    take RECORDING "$name" > "$out.tmp"
    grep -q '"event":"end"' "$out.tmp" || { echo "$name: recording cut short" >&2; rm -f "$out.tmp"; status=1; continue; }
    mv "$out.tmp" "$out"
    # The hidraw node as umockdev-record described it, where the guest had it.
    node=$here/${name#record-}.umockdev
    if grep -qx "UMOCKDEV $name" <(tr -d '\r' < "$log"); then
        take UMOCKDEV "$name" > "$node"
    else
        rm -f "$node"
    fi
    echo "$out: $(wc -l < "$out") lines, $(tail -n 2 "$out" | head -n 1)"
done
exit $status
