# guest-tests.sh: the scenarios, run by busybox sh inside the VM (as /tarnix/run).
# /tarnix/config (written by run-tests.sh) provides:
#   VENDOR        family vendor ID, 4 lowercase hex digits
#   CLI           the tool under test
#   FW            the firmware image the tool embeds; FW_BLOCKS its block count
#   BIG, BIG_BLOCKS, ODD, ODD_BLOCKS   extra images for --image
#   SKIP          space-separated scenario names to skip
#   ONLY          when set, the scenario names to run; all others are skipped
#   GUARD         hang guard for one tool run, seconds
# Output: one "PASS name" or "FAIL name: reasons" line per scenario, "TIME ..."
# lines with measurements, and a closing "RESULT passed=N failed=N".
. /tarnix/config
# The scenarios write uhid devices and a USB gadget: devices on the real
# kernel stack, which a build that carries the repository's stand-in image
# writes only with leave. The stand-in scenario takes the leave away.
export TARNIX_ALLOW_STAND_IN=1

PASSED=0
FAILED=0
ERRS=""
T=/tmp/t
mkdir -p $T

echo "TIME boot_to_tests_s=$(cut -d' ' -f1 /proc/uptime)"

now() { uhid-device now; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# ---- scenario bookkeeping ----------------------------------------------------
skipped() {
    case " $SKIP " in *" $1 "*) echo "SKIP $1"; return 0 ;; esac
    [ -z "${ONLY:-}" ] && return 1
    case " $ONLY " in *" $1 "*) return 1 ;; esac
    echo "SKIP $1"; return 0
}
begin() { ERRS=""; SCEN=$1; }
bad() { ERRS="$ERRS; $*"; }
finish() {
    if [ -z "$ERRS" ]; then
        PASSED=$((PASSED + 1)); echo "PASS $SCEN"
    else
        FAILED=$((FAILED + 1)); echo "FAIL $SCEN:${ERRS#;}"
        for f in $T/cli.out $T/cli.err $T/dev.out $T/dev.err; do
            [ -s $f ] || continue
            echo "  --- $f (last 15 lines)"; tail -n 15 $f | sed 's/^/  | /'
        done
    fi
}

# ---- virtual devices ---------------------------------------------------------
DEV_PID=""
# start_devices ARGS...: uhid-device with ARGS, waits until every node exists
start_devices() {
    rm -f $T/ready $T/dev.out $T/dev.err $T/img*
    uhid-device --ready $T/ready "$@" > $T/dev.out 2> $T/dev.err &
    DEV_PID=$!
    i=0
    while [ ! -f $T/ready ]; do
        if ! kill -0 $DEV_PID 2>/dev/null || [ $i -ge 1000 ]; then
            bad "virtual devices did not come up: $(cat $T/dev.err)"
            kill -KILL $DEV_PID 2>/dev/null; wait $DEV_PID 2>/dev/null; DEV_PID=""
            return 1
        fi
        sleep 0.01; i=$((i + 1))
    done
    return 0
}
# stop_devices: unplug them all; their summaries land in $T/dev.out
stop_devices() {
    [ -n "$DEV_PID" ] || return 0
    kill -TERM $DEV_PID 2>/dev/null
    i=0
    while kill -0 $DEV_PID 2>/dev/null && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done
    kill -KILL $DEV_PID 2>/dev/null
    wait $DEV_PID 2>/dev/null
    DEV_PID=""
}
node() { awk -v i="$1" '$1 == i { print $2 }' $T/ready; }
# counter INDEX KEY: a counter from the device's exit summary
counter() {
    sed -n "s/^device index=$1 .* $2=\([^ ]*\).*/\1/p" $T/dev.out | tail -n 1
}
# No device may outlive its scenario: the next one must not see stray nodes.
no_stray_nodes() {
    i=0
    while ls /dev/hidraw* >/dev/null 2>&1 && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
    ls /dev/hidraw* >/dev/null 2>&1 && bad "hidraw nodes left over: $(ls /dev/hidraw*)"
}

# ---- the tool ----------------------------------------------------------------
RC=0
SECS=0
# cli ARGS...: run the tool under the hang guard; sets RC and SECS
cli() {
    t0=$(now)
    timeout -s KILL $GUARD "$CLI" "$@" > $T/cli.out 2> $T/cli.err < /dev/null
    RC=$?
    t1=$(now)
    SECS=$(elapsed $t0 $t1)
    awk -v s="$SECS" -v g="$GUARD" 'BEGIN { exit !(s >= g) }' && bad "hang guard: tool killed after ${GUARD}s"
}
last_line() { tail -n 1 $T/cli.err | tr -d '\r'; }
expect_rc() { [ "$RC" = "$1" ] || bad "exit status $RC, expected $1"; }
expect_last() {
    l=$(last_line)
    [ "$l" = "$1" ] || bad "last line of stderr is '$l', expected '$1'"
}
# expect_image INDEX FILE: the device reassembled FILE byte for byte
expect_image() {
    if [ ! -f $T/img$1 ]; then bad "device $1 wrote no image"
    elif ! cmp -s $T/img$1 "$2"; then
        bad "device $1 image differs from $(basename "$2") ($(wc -c < $T/img$1) vs $(wc -c < "$2") bytes)"
    fi
}
expect_stat() { # INDEX KEY OP VALUE
    v=$(counter $1 $2)
    [ -n "$v" ] || { bad "device $1 printed no $2"; return; }
    test "$v" "$3" "$4" || bad "device $1 $2=$v, expected $3 $4"
}
# A clean download: one header, one data report per block, all blocks, nothing rejected.
expect_clean_download() { # INDEX BLOCKS
    expect_stat $1 headers -eq 1
    expect_stat $1 data -eq $2
    expect_stat $1 distinct -eq $2
    expect_stat $1 expected -eq $2
    expect_stat $1 rejected -eq 0
    expect_stat $1 bad_header -eq 0
    expect_stat $1 out_of_range -eq 0
}
# Every block once or more, nothing else: several devices written at once on
# a loaded host may see an answer later than the tool's wait, and a resend
# then is the protocol at work, not a fault of the run.
expect_whole_download() { # INDEX BLOCKS
    expect_stat $1 complete -eq 1
    expect_stat $1 distinct -eq $2
    expect_stat $1 expected -eq $2
    expect_stat $1 rejected -eq 0
    expect_stat $1 bad_header -eq 0
    expect_stat $1 out_of_range -eq 0
}
# After faults: nothing is missing, and every lost answer was made up for by a
# resend. A late or repeated answer never stands in for a lost one: the
# device echoes the block index, and the tool sets aside an answer that names
# another block (before the first index it can tell, it waits for the
# answers of a resent request instead).
expect_recovered_download() { # INDEX BLOCKS
    expect_stat $1 complete -eq 1
    expect_stat $1 expected -eq $2
    expect_stat $1 rejected -eq 0
    expect_stat $1 bad_header -eq 0
    expect_stat $1 out_of_range -eq 0
    expect_stat $1 faults -gt 0
    h=$(counter $1 headers); d=$(counter $1 data); l=$(counter $1 lost)
    if [ -n "$h" ] && [ -n "$d" ] && [ -n "$l" ] && awk -v h=$h -v d=$d -v l=$l -v b=$2 'BEGIN { exit !(h + d < 1 + b + l) }'; then
        bad "device $1 got $h headers + $d data reports but $l answers were lost: some lost answer was taken as good"
    fi
}
mentions() { # FILE VID PID: a line naming VID:PID (hex, any case, optional 0x)
    grep -iqE "(0x)?0*$2:(0x)?0*$3([^0-9a-f]|\$)" "$1"
}

# ===========================================================================
# Scenarios
# ===========================================================================

if ! skipped usage-error; then
    begin usage-error
    cli upgrade --no-such-option
    expect_rc 64
    finish
fi

if ! skipped stand-in; then
    begin stand-in
    # Without leave a build that carries the stand-in refuses a device that
    # is not emulated before it opens it (65, naming the setting and the
    # override), and the device sees no report; with --allow-stand-in it is
    # written. A build with a device's firmware writes it either way.
    if "$CLI" --version | grep -q "stand-in"; then
        if start_devices --dev $VENDOR:0023; then
            unset TARNIX_ALLOW_STAND_IN
            cli upgrade
            export TARNIX_ALLOW_STAND_IN=1
            expect_rc 65
            grep -q TARNIX_FIRMWARE $T/cli.err || bad "the refusal names no TARNIX_FIRMWARE: $(cat $T/cli.err)"
            grep -q -- --allow-stand-in $T/cli.err || bad "the refusal names no --allow-stand-in"
            stop_devices
            expect_stat 0 reports -eq 0
        fi
        stop_devices; no_stray_nodes
    fi
    if start_devices --dev $VENDOR:0023 --image $T/img0; then
        unset TARNIX_ALLOW_STAND_IN
        cli upgrade --allow-stand-in
        export TARNIX_ALLOW_STAND_IN=1
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 0 $FW
        expect_clean_download 0 $FW_BLOCKS
    fi
    stop_devices; no_stray_nodes
    finish
fi

if ! skipped no-device; then
    begin no-device
    cli upgrade --wait 1
    expect_rc 2
    expect_last "Devices not connected."
    echo "TIME no_device_s=$SECS"
    cli list
    grep -q /dev/hidraw $T/cli.out && bad "list printed a device: $(cat $T/cli.out)"
    finish
fi

if ! skipped unsupported-device; then
    begin unsupported-device
    # A foreign product of the family's vendor, and a family product ID under
    # another vendor: neither is ours.
    OTHER=$(printf '%04x' $((0x$VENDOR ^ 0x0101)))
    if start_devices --dev $VENDOR:0099 --dev $OTHER:0023; then
        cli list
        for i in 0 1; do
            grep -q "$(node $i)\([^0-9]\|\$\)" $T/cli.out && bad "list shows unsupported device $(node $i)"
        done
        cli upgrade --wait 1
        expect_rc 2
        expect_last "Devices not connected."
        # What it saw instead: the two devices it does not serve.
        seen=$(grep "HID devices this build does not serve" $T/cli.err)
        case "$seen" in *"$VENDOR:0099"*) ;; *) bad "no word of $VENDOR:0099: $(cat $T/cli.err)" ;; esac
        case "$seen" in *"$OTHER:0023"*) ;; *) bad "no word of $OTHER:0023: $(cat $T/cli.err)" ;; esac
        stop_devices
        expect_stat 0 reports -eq 0
        expect_stat 1 reports -eq 0
    fi
    stop_devices; no_stray_nodes
    finish
fi

if ! skipped clean-upgrade; then
    begin clean-upgrade
    if start_devices --dev $VENDOR:0023 --image $T/img0; then
        cli upgrade
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 0 $FW
        expect_clean_download 0 $FW_BLOCKS
        echo "TIME clean_upgrade_s=$SECS"
    fi
    stop_devices; no_stray_nodes
    finish
fi

# Devices that put something other than the block index in bytes 1-2 of
# their answers, and something other than zeros in bytes 4-38, which the
# protocol leaves to them: each is upgraded, clean, with a byte-exact image.
for kind in zero:request const:1:random swapped:zero plus1:request random:random; do
    fill=${kind##*:}
    kind=${kind%:*}
    name=echo-kind-$(echo $kind | tr -d :)
    skipped $name && continue
    begin $name
    if start_devices --dev $VENDOR:0023 --image $T/img0 --echo $kind --fill $fill; then
        cli upgrade
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 0 $FW
        expect_clean_download 0 $FW_BLOCKS
        echo "TIME ${name}_s=$SECS"
    fi
    stop_devices; no_stray_nodes
    finish
done

# The speed comparison: the tool, a single-threaded reference program and raw
# round trips, side by side.
. /tarnix/guest-speed.sh

# Recoverable faults: each run must still end complete with a byte-exact image.
# --burst 1 keeps any two consecutive requests from both being hit by a fault,
# so a host that resends at least once recovers; indexed faults hit the header
# (report 0; reports count from 0, as in the emulator) and the last block on
# purpose.
LAST=$FW_BLOCKS  # index of the report that carries the last block, when none is resent
# recoverable_on START STOP NAME SEED DEVICE-OPTIONS...: START SEED OPTIONS...
# brings the device up, STOP takes it down again (uhid here, the USB gadget
# in guest-gadget.sh).
recoverable_on() {
    start=$1 stop=$2 name=$3 seed=$4; shift 4
    skipped $name && return
    begin $name
    if $start $seed "$@"; then
        cli upgrade
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 0 $FW
        expect_recovered_download 0 $FW_BLOCKS
        echo "TIME ${name}_s=$SECS faults=$(counter 0 faults) lost=$(counter 0 lost) headers=$(counter 0 headers) data=$(counter 0 data)"
    fi
    $stop
    finish
}
start_uhid_faulty() { # SEED DEVICE-OPTIONS...
    seed=$1; shift
    start_devices --seed $seed --dev $VENDOR:0031 --image $T/img0 --burst 1 "$@"
}
stop_uhid() { stop_devices; no_stray_nodes; }
recoverable() { recoverable_on start_uhid_faulty stop_uhid "$@"; } # NAME SEED DEVICE-OPTIONS...
recoverable faults-drop 11 --drop 0.015 --drop @0 --drop @$LAST
recoverable faults-late 12 --late 0.015 --late @1 --late-ms 250
recoverable faults-duplicate 13 --dup 0.05 --dup @0-1 --dup @$LAST
recoverable faults-bad-checksum 14 --badsum 0.015 --badsum @0 --badsum @$LAST
recoverable faults-noise 15 --unsolicited 0.04 --garbage 0.04 --unsolicited @0 --garbage @1
recoverable faults-mixed 16 --drop 0.005 --late 0.005 --late-ms 150 --dup 0.01 --badsum 0.005 \
    --unsolicited 0.01 --garbage 0.01

# Answers that are well-formed but wrong (byte 3 not 0xFF, another answer's
# command code): the tool may resend or give up, but it must never report
# success unless the device really holds the whole image.
if ! skipped faults-wrong-answers; then
    begin faults-wrong-answers
    if start_devices --seed 17 --dev $VENDOR:0023 --image $T/img0 --burst 1 \
            --badstatus 0.01 --wrongcmd 0.01 --wrongcmd @0; then
        cli upgrade
        stop_devices
        case $RC in
            0) expect_last "Update is complete."; expect_image 0 $FW; expect_recovered_download 0 $FW_BLOCKS ;;
            1) expect_last "Failed to update." ;;
            *) bad "exit status $RC, expected 0 or 1" ;;
        esac
        echo "TIME faults-wrong-answers_s=$SECS rc=$RC faults=$(counter 0 faults) lost=$(counter 0 lost)"
    fi
    stop_devices; no_stray_nodes
    finish
fi

# A stray answer is never another block's acknowledgement. An answer 130 ms
# late (past the tool's 100 ms wait), several late ones, or one repeated 20 ms
# later, and blocks the device refuses (answered 0x00 and not stored) before
# and after the stray answer arrives (here, answers take a fraction of a
# millisecond: a stray lands hundreds of blocks on), on a device that echoes
# the block index and on one that does not.
# Whenever the tool says "Update is complete." the device holds the whole
# image; where the device echoes, or where only late answers stood in the
# way, the refused block is sent again and the run completes ("either": a
# device that echoes nothing and repeats an answer may also end failed).
# stray_then_refused_on START STOP NAME SEED complete|either DEVICE-OPTIONS...
stray_then_refused_on() {
    start=$1 stop=$2 name=$3 seed=$4 must=$5; shift 5
    skipped $name && return
    begin $name
    if $start $seed "$@"; then
        cli upgrade
        stop_devices
        case $RC in
            0) expect_last "Update is complete."; expect_image 0 $FW; expect_stat 0 refused -ge 1 ;;
            1) [ "$must" = either ] || bad "exit status 1, expected 0"
               expect_last "Failed to update." ;;
            *) bad "exit status $RC, expected 0${must#complete}" ;;
        esac
        echo "TIME ${name}_s=$SECS rc=$RC refused=$(counter 0 refused) data=$(counter 0 data)"
    fi
    $stop
    finish
}
start_uhid_plain() { # SEED DEVICE-OPTIONS...
    seed=$1; shift
    start_devices --seed $seed --dev $VENDOR:0023 --image $T/img0 "$@"
}
stray_then_refused() { stray_then_refused_on start_uhid_plain stop_uhid "$@"; }
for echo_mode in echo noecho; do
    opt=""; [ $echo_mode = noecho ] && opt=--noecho
    stray_then_refused stray-late-refused-$echo_mode 31 complete $opt --late @5 --late-ms 130 \
        --reject 0.01
    stray_then_refused stray-several-late-refused-$echo_mode 32 complete $opt --late @3-5 --late-ms 300 \
        --reject 0.01
    must=complete; [ $echo_mode = noecho ] && must=either
    stray_then_refused stray-repeat-refused-$echo_mode 33 $must $opt --dup @5 --dup-ms 20 --reject 0.01
done

# A device that stops answering, or goes away: failure, in bounded time.
failing() { # NAME DEVICE-OPTIONS...
    name=$1; shift
    skipped $name && return
    begin $name
    if start_devices --dev $VENDOR:0023 --image $T/img0 "$@"; then
        cli upgrade
        expect_rc 1
        expect_last "Failed to update."
        echo "TIME ${name}_s=$SECS"
    fi
    stop_devices; no_stray_nodes
    finish
}
failing dead-device --drop @99+
failing dead-from-start --drop @0+
failing unplug-mid-transfer --unplug @199
failing unplug-at-last-block --unplug @$LAST

if ! skipped several-devices; then
    begin several-devices
    # Every supported product, plus a foreign one that must be left alone.
    if start_devices --dev $VENDOR:0023 --image $T/img0 --dev $VENDOR:0031 --image $T/img1 \
            --dev $VENDOR:0024 --image $T/img2 --dev $VENDOR:0099 --image $T/img3; then
        cli list
        [ "$RC" = 0 ] || bad "list: exit status $RC"
        n=$(grep -c /dev/hidraw $T/cli.out)
        [ "$n" = 3 ] || bad "list shows $n devices, expected 3"
        for i in 0 1 2; do
            grep -q "$(node $i)\([^0-9]\|\$\)" $T/cli.out || bad "list misses $(node $i)"
        done
        grep -q "$(node 3)\([^0-9]\|\$\)" $T/cli.out && bad "list shows the unsupported $(node 3)"
        for p in 0023 0031 0024; do mentions $T/cli.out $VENDOR $p || bad "list does not name $VENDOR:$p"; done
        cli list --json
        [ "$RC" = 0 ] || bad "list --json: exit status $RC"
        for i in 0 1 2; do
            # JSON may escape the slashes of the path: look for the node's name
            grep -q "$(basename "$(node $i)")\([^0-9]\|\$\)" $T/cli.out || bad "list --json misses $(node $i)"
        done
        grep -q "$(basename "$(node 3)")\([^0-9]\|\$\)" $T/cli.out && bad "list --json shows the unsupported $(node 3)"
        cli upgrade --all
        expect_rc 0
        expect_last "Update is complete."
        echo "TIME upgrade_all_3_devices_s=$SECS"
        stop_devices
        for i in 0 1 2; do
            expect_image $i $FW
            expect_clean_download $i $FW_BLOCKS
        done
        expect_stat 3 reports -eq 0
    fi
    stop_devices; no_stray_nodes
    finish
fi

if ! skipped select-device; then
    begin select-device
    if start_devices --dev $VENDOR:0023 --image $T/img0 --dev $VENDOR:0031 --image $T/img1; then
        cli upgrade --device "$(node 1)"
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 1 $FW
        expect_clean_download 1 $FW_BLOCKS
        expect_stat 0 reports -eq 0
    fi
    stop_devices; no_stray_nodes
    finish
fi

# Two processes on one device: while a run has it open, its lock (flock on
# the node) refuses a second, which writes nothing and exits 75.
if ! skipped device-in-use; then
    begin device-in-use
    # The first 200 answers come 20 ms late: about 4 s in which the first run
    # holds the device.
    if start_devices --dev $VENDOR:0023 --image $T/img0 --late @0-199 --late-ms 20; then
        timeout -s KILL $GUARD "$CLI" upgrade > $T/first.out 2> $T/first.err < /dev/null &
        FIRST=$!
        i=0
        while ! grep -q ": progress 0%" $T/first.err && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done
        grep -q ": progress 0%" $T/first.err || bad "the first run did not start: $(cat $T/first.err)"
        cli upgrade
        expect_rc 75
        grep -q "in use by another upgrade" $T/cli.err || bad "no 'in use' detail: $(cat $T/cli.err)"
        cli upgrade --dry-run
        expect_rc 75
        wait $FIRST
        [ $? = 0 ] || bad "the first run did not complete: $(tail -n 3 $T/first.err)"
        [ "$(tail -n 1 $T/first.err)" = "Update is complete." ] || bad "first run: $(tail -n 1 $T/first.err)"
        cli upgrade --dry-run
        expect_rc 0
        stop_devices
        expect_image 0 $FW
        expect_stat 0 headers -eq 1
    fi
    stop_devices; no_stray_nodes
    finish
fi

# Image files given with --image: a 65,536-byte image (its header's size field
# wraps to 0) and one whose last block is partial.
image_file() { # NAME FILE BLOCKS
    skipped $1 && return
    begin $1
    if start_devices --dev $VENDOR:0023 --image $T/img0; then
        cli upgrade --image $2
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 0 $2
        expect_clean_download 0 $3
    fi
    stop_devices; no_stray_nodes
    finish
}
image_file image-64k $BIG $BIG_BLOCKS
image_file image-partial-block $ODD $ODD_BLOCKS

# Identity in `list` (uhid), then the real USB path (a USB HID gadget).
. /tarnix/guest-identity.sh
. /tarnix/guest-gadget.sh
. /tarnix/guest-station.sh
# Recordings of faulty runs, for tests/recordings/.
. /tarnix/guest-record.sh

echo "RESULT passed=$PASSED failed=$FAILED"
[ $FAILED = 0 ]
