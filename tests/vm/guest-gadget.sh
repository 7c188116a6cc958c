# guest-gadget.sh: the scenarios on a real USB device, sourced by
# guest-tests.sh (it uses its helpers). The device is a USB HID gadget on
# dummy_hcd (gadget-setup.sh); the host side is usbcore, usbhid, hid-generic
# and hidraw, with 1 ms interrupt endpoints, a USB parent in sysfs, a real
# disconnect and writes that block while the device does not read.
# Extra settings in /tarnix/config: RULES (the udev rule, or empty).
. /tarnix/gadget-setup.sh

G_SERIAL=TXG-4711
G_NAME="$GADGET_MANUFACTURER $GADGET_PRODUCT"
G_LOCATION=usb-dummy_hcd.0-1

# hidg_node I: the /dev node of gadget function I (its minor number)
hidg_node() { echo /dev/hidg$(cut -d: -f2 $GADGET/functions/hid.usb$1/dev); }

# start_gadget VID N [DEVICE OPTIONS...]: the gadget with N HID functions and
# a device program on each; the options apply to function 0.
start_gadget() {
    gvid=$1 gn=$2; shift 2
    if ! gadget_up $gvid 0023 $G_SERIAL $gn; then
        bad "gadget did not come up"; gadget_down; return 1
    fi
    args="--seed ${GADGET_SEED:-1}" i=0
    while [ $i -lt $gn ]; do
        args="$args --dev $gvid:0023 --gadget $(hidg_node $i) --uniq $G_SERIAL --phys /input$i"
        args="$args --udc $GADGET_UDC_FILE $GADGET_UDC_NAME --image $T/img$i"
        [ $i = 0 ] && args="$args $*"
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    start_devices $args || { gadget_down; return 1; }
}
stop_gadget() { stop_devices; gadget_down; no_stray_nodes; }

median3() { sort -n | sed -n 2p; }  # three numbers, one a line

# ---------------------------------------------------------------------------

if ! skipped gadget-clean-upgrade; then
    begin gadget-clean-upgrade
    if start_gadget $VENDOR 1; then
        cli upgrade
        expect_rc 0
        expect_last "Update is complete."
        stop_devices
        expect_image 0 $FW
        # One header and one report per block; dummy_hcd's frames run on the
        # guest's timers, and on a loaded host an answer can come later than
        # the tool's 100 ms wait, which then rightly sends that block again:
        # up to two such resends pass, and are reported.
        expect_stat 0 headers -eq 1
        expect_stat 0 data -le $((FW_BLOCKS + 2))
        expect_stat 0 distinct -eq $FW_BLOCKS
        expect_stat 0 expected -eq $FW_BLOCKS
        expect_stat 0 rejected -eq 0
        expect_stat 0 bad_header -eq 0
        expect_stat 0 out_of_range -eq 0
        echo "TIME gadget_clean_upgrade_s=$SECS resends=$(( $(counter 0 data) - FW_BLOCKS ))"
    fi
    stop_gadget
    finish
fi

# Recoverable faults as on uhid: byte-exact in the end.
start_gadget_faulty() { # SEED DEVICE-OPTIONS...
    seed=$1; shift
    GADGET_SEED=$seed start_gadget $VENDOR 1 --burst 1 "$@"
}
gadget_recoverable() { recoverable_on start_gadget_faulty stop_gadget "$@"; } # NAME SEED OPTIONS...
gadget_recoverable gadget-faults-drop 21 --drop 0.015 --drop @0 --drop @$FW_BLOCKS
gadget_recoverable gadget-faults-bad-checksum 22 --badsum 0.015 --badsum @0 --badsum @$FW_BLOCKS
gadget_recoverable gadget-faults-mixed 23 --drop 0.005 --late 0.005 --late-ms 150 --dup 0.01 \
    --badsum 0.005 --unsolicited 0.01 --garbage 0.01

# Stray answers and a refused block on a real USB device (see the uhid
# scenarios in guest-tests.sh): the repeated answer's copy comes one or more
# 1 ms frames later, as it would from hardware.
start_gadget_plain() { s=$1; shift; GADGET_SEED=$s start_gadget $VENDOR 1 "$@"; }
for echo_mode in echo noecho; do
    opt=""; [ $echo_mode = noecho ] && opt=--noecho
    stray_then_refused_on start_gadget_plain stop_gadget gadget-stray-late-refused-$echo_mode 34 \
        complete $opt --late @5 --late-ms 130 --reject 0.01
    must=complete; [ $echo_mode = noecho ] && must=either
    stray_then_refused_on start_gadget_plain stop_gadget gadget-stray-repeat-refused-$echo_mode 35 \
        $must $opt --dup @5 --dup-ms 20 --reject 0.01
done

# A real disconnect in the middle of the transfer (the controller unbound):
# reads fail with EIO, writes with ENODEV, the node goes away.
if ! skipped gadget-unplug-mid-transfer; then
    begin gadget-unplug-mid-transfer
    if start_gadget $VENDOR 1 --unplug @199; then
        cli upgrade
        expect_rc 1
        expect_last "Failed to update."
        echo "TIME gadget_unplug_mid_transfer_s=$SECS"
    fi
    stop_gadget
    finish
fi

# Unplugged and plugged in again 300 ms later, within the tool's reconnection
# inside a transaction. The tool holds the old node open, so the kernel gives
# the device a new node: what the tool does then is reported, not assumed;
# either way it ends in bounded time, and a run it calls complete is complete.
if ! skipped gadget-unplug-replug; then
    begin gadget-unplug-replug
    if start_gadget $VENDOR 1 --unplug @199 --replug-ms 300; then
        cli upgrade
        # The device comes back on its own time; wait for it to say where.
        i=0
        while ! grep -q '^replugged ' $T/dev.out && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
        replugged=$(sed -n 's/^replugged .*node=\([^ ]*\).*/\1/p' $T/dev.out)
        stop_devices
        case $RC in
            0) expect_last "Update is complete."; expect_image 0 $FW ;;
            1) expect_last "Failed to update." ;;
            *) bad "exit status $RC, expected 0 or 1" ;;
        esac
        echo "TIME gadget_unplug_replug_s=$SECS rc=$RC replugged_as=${replugged:-none} last='$(last_line)'"
    fi
    stop_gadget
    finish
fi

# A device that stops reading its OUT endpoint: the gadget holds 4 reports,
# then the host's write() waits in the kernel up to usbhid's 5 s output
# timeout. The tool must give up by itself, and a Ctrl-C must end it.
# in_kernel_write PID: one of its threads waits in the kernel uninterruptibly
# (every USB write does for up to a frame; a held one for seconds)
in_kernel_write() {
    for st in /proc/$1/task/*/stat; do
        # read, a shell builtin: no process to start, so the look is quick
        read -r _ _ state _ < "$st" 2>/dev/null && [ "$state" = D ] && return 0
    done
    return 1
}
# The uptime in centiseconds, by shell builtins alone: looking at the clock
# must not start a process while a race with the tool is on.
centis() { read -r up _ < /proc/uptime; echo $(( ${up%.*} * 100 + 1${up#*.} - 100 )); }
cs_to_s() { echo "$(( $1 / 100 )).$(( $1 % 100 / 10 ))$(( $1 % 10 ))"; }
# held_write PID: a write of the tool has been held in the kernel for 30 ms,
# longer than any write to a device that takes its reports takes here
held_write() {
    in_kernel_write $1 || return 1
    c0=$(centis)
    while [ $(( $(centis) - c0 )) -lt 3 ]; do in_kernel_write $1 || return 1; done
}
# watch_tool [SIGNAL]: runs the tool (upgrade) in the background; with a
# SIGNAL, sends it once the tool has a write held in the kernel by the
# stalled device. Sets RC, and, in seconds from the start (or from the
# signal): MSG_S until the tool's last line was out, MAIN_S until its main
# thread had returned, EXIT_S until the process was gone (which the kernel
# holds back while a thread of it is in a write).
watch_tool() {
    "$CLI" upgrade > $T/cli.out 2> $T/cli.err < /dev/null &
    cpid=$!
    t0=$(centis)
    if [ -n "${1:-}" ]; then
        # After the stall the device's endpoint takes 4 more reports, one per
        # 100 ms attempt; the write after them is held.
        i=0
        while ! grep -q '^stalled ' $T/dev.out && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done
        sleep 0.3
        i=0
        while ! held_write $cpid && [ $i -lt 100000 ]; do i=$((i + 1)); done
        kill -$1 $cpid
        t0=$(centis)
        HELD=$(in_kernel_write $cpid && echo yes || echo no)
    fi
    main_gone() { st=""; read -r _ _ st _ < /proc/$cpid/stat 2>/dev/null; [ -z "$st" ] || [ "$st" = Z ]; }
    t_msg="" i=0
    while ! main_gone && [ $i -lt $((GUARD * 100)) ]; do
        [ -z "$t_msg" ] && grep -qE "Failed to update\.|Update is complete\." $T/cli.err && t_msg=$(centis)
        sleep 0.01; i=$((i + 1))
    done
    t_main=$(centis)
    main_gone || { bad "hang guard: the tool did not end"; kill -KILL $cpid; }
    wait $cpid; RC=$?
    t1=$(centis)
    [ -z "$t_msg" ] && t_msg=$t_main
    MSG_S=$(cs_to_s $((t_msg - t0))) MAIN_S=$(cs_to_s $((t_main - t0))) EXIT_S=$(cs_to_s $((t1 - t0)))
}

if ! skipped gadget-stalled; then
    begin gadget-stalled
    if start_gadget $VENDOR 1 --stall @100; then
        watch_tool
        expect_rc 1
        expect_last "Failed to update."
        echo "TIME gadget_stalled result_line_s=$MSG_S main_thread_s=$MAIN_S process_gone_s=$EXIT_S"
    fi
    stop_gadget
    finish
fi

if ! skipped gadget-stalled-interrupt; then
    begin gadget-stalled-interrupt
    if start_gadget $VENDOR 1 --stall @100; then
        watch_tool INT
        # The tool gives up on its own 150 ms after its write is held (a wait
        # of 50 ms, then 100 ms for an answer); a Ctrl-C that comes first
        # ends it with 130, one that comes later finds it failing with 1.
        case $RC in 130|1) ;; *) bad "exit status $RC, expected 130 (or 1)" ;; esac
        [ "$HELD" = yes ] || bad "no write was held in the kernel when the signal came"
        echo "TIME gadget_stalled_interrupt result_line_s=$MSG_S main_thread_s=$MAIN_S process_gone_s=$EXIT_S rc=$RC write_held_at_signal=$HELD last='$(last_line)'"
    fi
    stop_gadget
    finish
fi

# One gadget with two HID functions: one physical device, two interfaces.
if ! skipped gadget-two-interfaces; then
    begin gadget-two-interfaces
    if start_gadget $VENDOR 2; then
        two_interfaces_once "$(node 0)" "$(node 1)" $G_SERIAL
        stop_devices
        written_once $FW_BLOCKS
    fi
    stop_gadget
    finish
fi

# Identity from the real USB path: serial number and product strings of the
# gadget, the port from its place on the bus.
if ! skipped gadget-identity; then
    begin gadget-identity
    if start_gadget $VENDOR 1; then
        cli list
        [ "$RC" = 0 ] || bad "list: exit status $RC"
        list_shows_identity "$(node 0)" $G_SERIAL "$G_NAME" $G_LOCATION
        cli list --json
        [ "$RC" = 0 ] || bad "list --json: exit status $RC"
        json_shows_identity "$(node 0)" $G_SERIAL "$G_NAME" $G_LOCATION
    fi
    stop_gadget
    finish
fi

# The udev rule against a real USB parent: it tags the family's hidraw node
# "uaccess" through ATTRS{idVendor}, and leaves another vendor's alone.
# udevadm test records what it found in /run/udev, and tags stick to a node's
# record from one test to the next: start each test without one, and read the
# current tags.
udev_tags() { # NODE: the tags udevadm test gives the node's hidraw device
    rm -rf /run/udev
    udevadm test --action=add "/sys/class/hidraw/$(basename "$1")" > $T/udev.out 2>&1
    sed -n 's/^CURRENT_TAGS=//p' $T/udev.out | head -n 1
}
if ! skipped gadget-udev-rule; then
    begin gadget-udev-rule
    if [ -z "${RULES:-}" ] || [ ! -f /etc/udev/rules.d/70-tarnix-upgrade.rules ]; then
        bad "the udev rule was not packed into the guest"
    else
        if start_gadget $VENDOR 1; then
            tags=$(udev_tags "$(node 0)")
            case "$tags" in *:uaccess:*) ;; *) bad "family device not tagged uaccess (TAGS='$tags'): $(tail -n 5 $T/udev.out)" ;; esac
            echo "TIME gadget_udev family TAGS=$tags"
        fi
        stop_gadget
        OTHER=$(printf '%04x' $((0x$VENDOR ^ 0x0101)))
        if start_gadget $OTHER 1; then
            tags=$(udev_tags "$(node 0)")
            case "$tags" in *uaccess*) bad "a device of vendor $OTHER is tagged uaccess" ;; esac
            echo "TIME gadget_udev other_vendor=$OTHER TAGS=${tags:-none}"
        fi
        stop_gadget
    fi
    finish
fi

# Speed, side by side in this boot: raw hidraw round trips (the floor) and
# the tool's transfer (from its --json result) on uhid and on the gadget,
# medians of three. Reported, never asserted.
speed_of() { # NAME NODE
    : > $T/raw; : > $T/xfer
    for k in 1 2 3; do
        uhid-rtt --count $((FW_BLOCKS + 1)) "$2" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' >> $T/raw
        cli upgrade --json --device "$2"
        [ "$RC" = 0 ] || bad "$1: timed upgrade $k: exit status $RC"
        sed -n 's/.*"event":"result".*"seconds":\([0-9.]*\).*/\1/p' $T/cli.out | head -n 1 >> $T/xfer
    done
    raw=$(median3 < $T/raw); xfer=$(median3 < $T/xfer)
    ratio=$(awk -v a="$xfer" -v b="$raw" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    echo "TIME speed path=$1 raw_s=$raw transfer_s=$xfer ratio=$ratio runs_raw=$(tr '\n' ' ' < $T/raw)runs_transfer=$(tr '\n' ' ' < $T/xfer)"
    eval "SPEED_RAW_$1=$raw SPEED_XFER_$1=$xfer"
}
if ! skipped gadget-speed; then
    begin gadget-speed
    SPEED_RAW_uhid="" SPEED_RAW_gadget=""
    if start_devices --dev $VENDOR:0024 --image $T/img0; then
        speed_of uhid "$(node 0)"
    fi
    stop_devices; no_stray_nodes
    if start_gadget $VENDOR 1; then
        speed_of gadget "$(node 0)"
    fi
    stop_gadget
    if [ -n "$SPEED_RAW_uhid" ] && [ -n "$SPEED_RAW_gadget" ]; then
        echo "TIME speed gadget_over_uhid raw=$(awk -v a=$SPEED_RAW_gadget -v b=$SPEED_RAW_uhid 'BEGIN{printf "%.2f", a/b}') transfer=$(awk -v a=$SPEED_XFER_gadget -v b=$SPEED_XFER_uhid 'BEGIN{printf "%.2f", a/b}') (medians of three; reported, not asserted)"
    fi
    finish
fi
