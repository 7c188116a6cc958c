# guest-web.sh: the page on the real Linux HID stack, run by busybox sh inside
# the VM (as /tarnix/run; run-web-tests.sh boots it).
#
# Headless Chromium opens the page from a local server and drives it through
# web-driver.py as a user would (a file to pick, the Upgrade button, the
# message's OK). Between the page and the device everything is real:
# WebHID in Chromium's browser process opens /dev/hidrawN, and below it the
# kernel's hidraw, HID core and uhid. The page has no test hook: Chromium's
# managed policy lets the page's origin use the family's products 0023 and
# 0031 without the chooser (0024 is left out on purpose), and the device side
# judges every run.
#
# Chromium, Python and the page come from the host's root, shared read-only
# over virtio-9p under an overlay whose upper layer is in the guest's memory
# (the policy is written there, never on the host); they run chrooted in it
# at /w, with the guest's /dev, /tmp/tw, /proc and /sys and a fresh /run. The
# devices run outside it. udevd runs in the root, so that Chromium sees a
# device plugged in after its start: each scenario plugs its own device(s)
# and unplugs them at its end, so that the page has one device at a time.
#
# Chromium starts once (35-80 s under emulation) and the page is loaded
# once; every scenario runs in that one page.
#
# /tarnix/config (written by run-web-tests.sh) provides VENDOR, FW and
# FW_BLOCKS (the image the page carries), MID and MID_BLOCKS (8,192 bytes),
# ODD and ODD_BLOCKS (4,099 bytes), HOST_MID and HOST_ODD (the same files at
# their host paths, for the page's file picker),
# SITE (the page's folder at its host path), SERVE and DRIVER (the server
# and the driver), SHOT (where the screenshot goes, in the guest), LINUX_CLI
# (the Linux command line, for the figure; may be empty), GUARD, SKIP, ONLY.
#
# Output: one "PASS name" or "FAIL name: reasons" line per scenario, "TIME"
# and "NOTE" lines, and a closing "RESULT passed=N failed=N".
. /tarnix/config

PASSED=0
FAILED=0
ERRS=""
T=/tmp/tw
W=/w
RES=$T/results
mkdir -p $T $RES

echo "TIME boot_to_tests_s=$(cut -d' ' -f1 /proc/uptime)"
now() { uhid-device now; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

skipped() {
    case " $SKIP " in *" $1 "*) echo "SKIP $1"; return 0 ;; esac
    [ -z "${ONLY:-}" ] && return 1
    case " $ONLY " in *" $1 "*) return 1 ;; esac
    echo "SKIP $1"; return 0
}
begin() { ERRS=""; SCEN=$1; LOGS="$T/chromium.log"; }
bad() { ERRS="$ERRS; $*"; }
logs() { LOGS="$LOGS $*"; }
finish() {
    if [ -z "$ERRS" ]; then
        PASSED=$((PASSED + 1)); echo "PASS $SCEN"
    else
        FAILED=$((FAILED + 1)); echo "FAIL $SCEN:${ERRS#;}"
        for f in $LOGS; do
            [ -s $f ] || continue
            echo "  --- $f (last 15 lines)"
            grep -av 'D-Bus\|dbus\|drmGetDevices\|sandbox\|zygote\|vkCreateInstance\|VulkanError' $f |
                tail -n 15 | sed 's/^/  | /'
        done
    fi
}

# Devices (plug, unplug, snapshot) and how the device side judges a run.
. /tarnix/guest-devices.sh

# ---- the root ----------------------------------------------------------------
NINEP="-t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000"
inroot() { chroot $W /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 "$@"; }
make_root() {
    while read -r m; do
        insmod /lib/modules/$m.ko || { echo "insmod $m failed"; return 1; }
    done < /lib/modules/share.order
    mkdir -p /mnt/host /mnt/upper $W || return 1
    mount $NINEP host /mnt/host || return 1
    mount -t tmpfs -o size=512m tmpfs /mnt/upper && mkdir -p /mnt/upper/up /mnt/upper/work || return 1
    mount -t overlay overlay -o lowerdir=/mnt/host,upperdir=/mnt/upper/up,workdir=/mnt/upper/work $W ||
        return 1
    mount --bind /dev $W/dev && mkdir -p /dev/shm && mount -t tmpfs tmpfs $W/dev/shm || return 1
    # Only the scenarios' folder is the guest's own: the root's /tmp stays
    # the host's, where a clone of the tree (the page, the server) may live.
    mkdir -p $W$T && mount --bind $T $W$T || return 1
    mount -t proc proc $W/proc && mount -t sysfs sysfs $W/sys &&
        mount -t tmpfs tmpfs $W/run || return 1
    mkdir -p $W/etc/chromium/policies/managed $W/root
    # The page's origin may use the family's products 0023 and 0031 (IDs in
    # decimal), with no chooser.
    vid=$((0x$VENDOR))
    cat > $W/etc/chromium/policies/managed/tarnix-web-stage.json <<EOF
{"WebHidAllowDevicesForUrls": [{"devices": [{"vendor_id": $vid, "product_id": 35},
 {"vendor_id": $vid, "product_id": 49}], "urls": ["http://localhost:8000"]}]}
EOF
    ifconfig lo 127.0.0.1 up || return 1
    inroot /usr/bin/true || { echo "the root does not run programs"; return 1; }
}

# jfield FILE KEY: a string, number or boolean field of a result file
jfield() { sed -n "s/.*\"$2\": \(\"[^\"]*\"\|[^,}]*\).*/\1/p" "$1" | head -n 1 | sed 's/^"//; s/"$//'; }

# The driver's commands go through a FIFO that this script keeps open.
SENT=0
ask() { # NAME ACTION ARGS...: the driver's result in $RES/NAME.json, or a failure
    name=$1
    rm -f $RES/$name.json
    echo "$*" >&3
    i=0
    while [ ! -f $RES/$name.json ] && [ $i -lt $((GUARD * 10)) ]; do
        sleep 0.1; i=$((i + 1))
        kill -0 $DRIVER_PID 2>/dev/null || break
    done
    [ -f $RES/$name.json ] || { bad "the driver gave no result for $name"; return 1; }
    [ "$(jfield $RES/$name.json ok)" = true ] || { bad "$(jfield $RES/$name.json error)"; return 1; }
}
expect_message() { # NAME TEXT
    m=$(jfield $RES/$1.json message)
    [ "$m" = "$2" ] || bad "the page said '$m', expected '$2'"
}

# ===========================================================================
# Set-up: the root, udevd, the server, Chromium with the page.
# ===========================================================================
UP=0
begin web-root
t0=$(now)
make_root > $T/root.log 2>&1 || bad "the root could not be made: $(tail -n 3 $T/root.log | tr '\n' ' ')"
ROOT_OK=0
logs $T/root.log
echo "TIME make_root_s=$(elapsed $t0 $(now))"
if [ -z "$ERRS" ]; then
    inroot /lib/systemd/systemd-udevd --daemon > $T/udevd.log 2>&1 || bad "udevd did not start"
    inroot python3 "$SERVE" --port 8000 "$SITE" > $T/server.log 2>&1 &
    i=0
    until wget -q -O /dev/null http://127.0.0.1:8000/index.html 2>/dev/null; do
        i=$((i + 1)); [ $i -lt 300 ] || { bad "the server did not answer"; logs $T/server.log; break; }
        sleep 0.1
    done
fi
[ -z "$ERRS" ] && ROOT_OK=1
finish

LIN_SECS=""
if [ -n "$LINUX_CLI" ] && ! skipped linux-reference; then
    # The Linux program on the same kind of device in the same guest: the
    # page's figure's other side.
    begin linux-reference
    logs $T/lincli.out $T/lincli.err $T/lin.out
    if plug lin 1 $VENDOR:0023 --uniq TXWEB-LIN > $T/plug.log 2>&1; then
        t0=$(now)
        timeout -s KILL $GUARD $LINUX_CLI upgrade --json --allow-stand-in --device "$(node lin)" > $T/lincli.out 2> $T/lincli.err
        rc=$?
        [ $rc = 0 ] || bad "exit status $rc"
        LIN_SECS=$(sed -n 's/.*"event":"result".*"seconds":\([0-9.]*\).*/\1/p' $T/lincli.out | tail -n 1)
        unplug lin
        RESENT=0
        expect_download lin device $FW $FW_BLOCKS
        echo "TIME linux_upgrade_s=$(elapsed $t0 $(now)) transfer_s=$LIN_SECS reports=$((FW_BLOCKS + 1)) resent=$RESENT"
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug lin
    finish
fi

begin chromium-start
logs $T/driver.log
if [ $ROOT_OK = 1 ]; then
    mkfifo $T/commands
    exec 3<> $T/commands
    t0=$(now)
    inroot python3 "$DRIVER" --chromium /usr/lib/chromium/chromium --url http://localhost:8000/ \
        --profile $T/profile --results $RES --commands $T/commands --log $T/chromium.log \
        --guard $GUARD --ready-timeout $((GUARD * 8)) > $T/driver.log 2>&1 &
    DRIVER_PID=$!
    i=0
    while [ ! -f $RES/ready.json ] && [ $i -lt $((GUARD * 50)) ] && kill -0 $DRIVER_PID 2>/dev/null; do
        sleep 0.2; i=$((i + 1))
    done
    echo "TIME chromium_to_page_ready_s=$(elapsed $t0 $(now))"
    if [ ! -f $RES/ready.json ]; then
        bad "the driver never reported the page ready"
    elif [ "$(jfield $RES/ready.json ok)" != true ]; then
        bad "the page did not come up: $(cat $RES/ready.json)"
    else
        caption=$(jfield $RES/ready.json caption)
        echo "NOTE the page is up: '$caption', devices: $(jfield $RES/ready.json deviceText)"
        case "$caption" in "Tarnix Firmware Upgrade "*) ;; *) bad "caption '$caption'" ;; esac
        UP=1
    fi
    grep -a '^driver:' $T/chromium.log | sed 's/^/NOTE /'
else
    bad "the root is not there"
fi
finish

run_web() { [ $UP = 1 ] && ! skipped $1; }

# After a scenario's devices are gone: the page names none, so that the
# next scenario's device is the one it names.
N_SETTLE=0
settle() {
    N_SETTLE=$((N_SETTLE + 1))
    ask settle$N_SETTLE devices 0 || bad "the page still names a device after the scenario"
}

# Raw WebHID round trips from the page's own script (no core): the floor for
# the page's per-report figure. Not a scenario.
if run_web webhid-round-trip; then
    begin webhid-round-trip
    if plug rtt 1 $VENDOR:0031 --uniq TXWEB-RTT --name "Tarnix VM round trips" > $T/plug.log 2>&1 &&
            ask rttwait devices 1 && ask rtt rtt 50 Tarnix VM round trips; then
        echo "TIME webhid_round_trip_ms mean=$(jfield $RES/rtt.json per_trip_ms) median=$(jfield $RES/rtt.json median_ms) max=$(jfield $RES/rtt.json max_ms) trips=50"
    fi
    unplug rtt
    settle
    finish
fi

# web_upgrade NAME DEVICES IMAGE [SHOT]: the page's upgrade of the one
# device it names, its result in $RES/NAME.json
web_upgrade() {
    ask "$1" upgrade "$2" "$3" ${4:-} || return 1
    SECS=$(jfield $RES/$1.json seconds)
}

# A clean upgrade with the built-in image, and the screenshot of the page
# with "Update is complete." on it.
PAGE_SECS=""
if run_web clean-upgrade; then
    begin clean-upgrade
    logs $T/clean.out
    if plug clean 1 $VENDOR:0023 --uniq TXWEB-CLEAN --name "Tarnix VM web device" > $T/plug.log 2>&1; then
        web_upgrade clean 1 - "$SHOT"
        expect_message clean "Update is complete."
        [ "$(jfield $RES/clean.json progress)" = 100 ] || bad "the bar shows $(jfield $RES/clean.json progress) under the message"
        [ "$(jfield $RES/clean.json progress_after)" = 0 ] ||
            bad "the bar shows $(jfield $RES/clean.json progress_after) once the message is closed"
        case "$(jfield $RES/clean.json status)" in *"Update is complete.") ;; *) bad "status line '$(jfield $RES/clean.json status)'" ;; esac
        grep -q '"detail": "Device: webhid:[0-9]* (Tarnix VM web device, '$VENDOR':0023)' $RES/clean.json ||
            bad "the detail does not name the device: $(jfield $RES/clean.json detail)"
        unplug clean
        RESENT=0
        expect_download clean device $FW $FW_BLOCKS
        PAGE_SECS=$SECS
        echo "TIME page_upgrade_s=$SECS reports=$((FW_BLOCKS + 1)) resent=$RESENT"
        if [ -s "$SHOT" ]; then
            # The host keeps it (run-web-tests.sh takes it out of the log).
            echo "@@SCREENSHOT-BEGIN"; base64 "$SHOT"; echo "@@SCREENSHOT-END"
        else
            bad "no screenshot"
        fi
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug clean
    settle
    finish
fi

# Dropped and late answers (a late answer comes after the page's 100 ms
# wait): every block, the exact image, each lost answer made up for by a
# resend. The image is a file the user picks.
if run_web faults-drop-late; then
    begin faults-drop-late
    logs $T/faults.out
    if plug faults 11 $VENDOR:0031 --uniq TXWEB-FAULTS --burst 1 --drop 0.03 --drop @3 \
            --late 0.03 --late @1 --late-ms 250 > $T/plug.log 2>&1; then
        web_upgrade faults 1 "$HOST_MID"
        expect_message faults "Update is complete."
        unplug faults
        expect_recovered faults device $MID $MID_BLOCKS strays
        echo "TIME faults_drop_late_s=$SECS faults=$(counter faults device faults) lost=$(counter faults device lost) headers=$(counter faults device headers) data=$(counter faults device data)"
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug faults
    settle
    finish
fi

# A block the device refuses once (answered 0x00, not stored): sent again,
# and the run completes with the exact image.
if run_web rejected-once; then
    begin rejected-once
    logs $T/reject.out
    if plug reject 21 $VENDOR:0023 --uniq TXWEB-REJECT --reject @40 > $T/plug.log 2>&1; then
        web_upgrade reject 1 "$HOST_MID"
        expect_message reject "Update is complete."
        unplug reject
        expect_image reject $MID
        expect_stat reject device refused -eq 1
        expect_stat reject device complete -eq 1
        echo "TIME rejected_once_s=$SECS refused=$(counter reject device refused) data=$(counter reject device data)"
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug reject
    settle
    finish
fi

# Every block from report 40 on refused: "Failed to update.", and the
# detail names the first block the device refused.
if run_web rejected-always; then
    begin rejected-always
    logs $T/refuse.out
    if plug refuse 22 $VENDOR:0023 --uniq TXWEB-REFUSE --reject @40+ > $T/plug.log 2>&1; then
        web_upgrade refuse 1 "$HOST_MID"
        expect_message refuse "Failed to update."
        unplug refuse
        expect_stat refuse device complete -eq 0
        # The blocks stored are 0 to N-1; the page names block N, the first
        # one refused (report 40, or an earlier block when answers had to be
        # waited for and sent again).
        stored=$(counter refuse device distinct)
        grep -q '"detail": "[^"]*Block '"$stored"' of '$MID_BLOCKS' was not acknowledged' $RES/refuse.json ||
            bad "the detail does not name block $stored: $(jfield $RES/refuse.json detail)"
        echo "TIME rejected_always_s=$SECS reports=$(counter refuse device reports)"
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug refuse
    settle
    finish
fi

# Unplugged at report 100 (block 99): "Failed to update.", promptly; the
# page comes back for the next run.
if run_web unplug-mid-transfer; then
    begin unplug-mid-transfer
    logs $T/gone.out
    if plug gone 1 $VENDOR:0023 --uniq TXWEB-GONE --unplug @100 > $T/plug.log 2>&1; then
        web_upgrade gone 1 "$HOST_MID"
        expect_message gone "Failed to update."
        unplug gone
        expect_stat gone device unplugs -eq 1
        expect_stat gone device reports -eq 101
        awk -v s="$SECS" 'BEGIN { exit !(s < 30) }' || bad "the failure took ${SECS}s"
        echo "TIME unplug_mid_transfer_s=$SECS"
        echo "NOTE unplugged: $(jfield $RES/gone.json detail | head -c 200)"
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug gone
    settle
    finish
fi

# Two devices, one of them granted to the page: the page names one and
# writes it; the other gets nothing.
if run_web two-devices; then
    begin two-devices
    logs $T/a.out $T/b.out
    if plug a 1 $VENDOR:0023 --uniq TXWEB-A --name "Tarnix VM granted" > $T/plug.log 2>&1 &&
            plug b 1 $VENDOR:0024 --uniq TXWEB-B --name "Tarnix VM not granted" >> $T/plug.log 2>&1; then
        web_upgrade two 1 "$HOST_MID"
        expect_message two "Update is complete."
        grep -q 'Tarnix VM granted' $RES/two.json || bad "the page does not name the granted device"
        grep -q 'not granted' $RES/two.json && bad "the page names the device it was not granted"
        unplug a
        unplug b
        RESENT=0
        expect_download a device $MID $MID_BLOCKS
        expect_untouched device b
        echo "TIME two_devices_s=$SECS"
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug a
    unplug b
    settle
    finish
fi

if [ -n "$PAGE_SECS" ] && [ -n "$LIN_SECS" ]; then
    echo "TIME per_report_ms page=$(awk -v s="$PAGE_SECS" -v n=$((FW_BLOCKS + 1)) 'BEGIN { printf "%.3f", 1000 * s / n }') linux=$(awk -v s="$LIN_SECS" -v n=$((FW_BLOCKS + 1)) 'BEGIN { printf "%.3f", 1000 * s / n }')"
fi

if [ $UP = 1 ]; then
    echo "q quit" >&3
    i=0
    while kill -0 $DRIVER_PID 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
fi
echo "RESULT passed=$PASSED failed=$FAILED"
[ $FAILED = 0 ]
