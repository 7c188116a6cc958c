# guest-record.sh: recordings of upgrades on the real HID stacks, sourced by
# guest-tests.sh (it uses its helpers and guest-gadget.sh's). Each scenario
# runs the tool with --record against a device with a fault, checks the
# outcome, and prints the recording, gzipped and in base64, between
#   RECORDING NAME
#   RECORDING-END NAME
# lines, from which tests/recordings/remake.sh writes tests/recordings/NAME.jsonl.
# The plain test stage replays those files with the emulator. Where the guest
# has umockdev-record, the device's hidraw node (its sysfs and udev
# description) is recorded too, between "UMOCKDEV NAME" and
# "UMOCKDEV-END NAME", for NAME.umockdev: the plain stage replays the
# recording's reports on it with umockdev-run, through the Linux back end.

# emit KIND NAME FILE: FILE on the console, gzipped, in base64.
emit() {
    echo "$1 $2"
    gzip -9 -c "$3" | base64
    echo "$1-END $2"
}
# emit_recording NAME: the recording of the last run.
emit_recording() {
    if [ ! -s $T/rec.jsonl ]; then bad "no recording written"; return; fi
    grep -q '"event":"end"' $T/rec.jsonl || bad "the recording has no end line"
    grep -q '"incomplete":true' $T/rec.jsonl && bad "the recording is incomplete"
    emit RECORDING $1 $T/rec.jsonl
}
# record_node NAME: the hidraw node of device 0, as umockdev describes it.
record_node() {
    command -v umockdev-record >/dev/null 2>&1 || return 0
    [ -e "$(node 0)" ] || return 0   # unplugged: no node left to describe
    if umockdev-record "$(node 0)" > $T/dev.umockdev 2> $T/umockdev.err && [ -s $T/dev.umockdev ]; then
        emit UMOCKDEV $1 $T/dev.umockdev
    else
        bad "umockdev-record failed: $(head -c 300 $T/umockdev.err)"
    fi
}

# record_uhid NAME RC LAST DEVICE-OPTIONS...: a uhid device with faults.
record_uhid() {
    name=$1 rc=$2 last=$3; shift 3
    skipped $name && return
    begin $name
    rm -f $T/rec.jsonl
    if start_devices --dev $VENDOR:0023 --uniq REC-UHID --image $T/img0 "$@"; then
        cli upgrade --record $T/rec.jsonl
        expect_rc $rc
        expect_last "$last"
        record_node $name
        stop_devices
        [ $rc = 0 ] && expect_image 0 $FW
        emit_recording $name
    fi
    stop_devices; no_stray_nodes
    finish
}
record_uhid record-uhid-faults 0 "Update is complete." --drop @10 --late @20 \
    --late-ms 150 --dup @30 --badsum @40 --unsolicited @50 --garbage @60
record_uhid record-uhid-dead 1 "Failed to update." --drop @99+

# record_gadget NAME RC LAST DEVICE-OPTIONS...: the USB gadget device.
record_gadget() {
    name=$1 rc=$2 last=$3; shift 3
    skipped $name && return
    begin $name
    rm -f $T/rec.jsonl
    if start_gadget $VENDOR 1 "$@"; then
        cli upgrade --record $T/rec.jsonl
        expect_rc $rc
        expect_last "$last"
        record_node $name
        stop_devices
        [ $rc = 0 ] && expect_image 0 $FW
        emit_recording $name
    fi
    stop_gadget
    finish
}
record_gadget record-gadget-clean 0 "Update is complete."
# The controller unbound in the middle of the transfer.
record_gadget record-gadget-unplug 1 "Failed to update." --unplug @199
# A device that stops reading its OUT endpoint: the kernel holds a write up
# to 5 s and fails it.
record_gadget record-gadget-stalled 1 "Failed to update." --stall @100
