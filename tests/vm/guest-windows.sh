# guest-windows.sh: the Windows program on the real Linux HID stack, run by
# busybox sh inside the VM (as /tarnix/run; run-windows-tests.sh boots it).
#
# tarnix-upgrade-cli.exe (and the window, tarnix-upgrade.exe) run under Wine
# against uhid devices. Between the program and the device everything is
# real: the program's SetupAPI walk, HidD_* queries, CreateFile and
# overlapped ReadFile/WriteFile go through Wine's hid.dll, hidclass.sys and
# winebus.sys, whose hidraw back end opens /dev/hidrawN; below that the
# kernel's hidraw, HID core and uhid. The program has no test hook.
#
# Wine comes from the host, read-only over virtio-9p, and runs chrooted in a
# root of its own at /w (see guest-wine.sh); the devices run outside it.
#
# Wine starts once (20-40 s here): every device of every scenario is plugged
# in before it starts, because Wine 8.0 with udevd disabled does not list a
# device that appears after its start. The scenarios are ordered so that the
# devices each one expects are the ones still present: a device is unplugged
# when its scenario is over, and a device used again is judged by a snapshot
# of its own counters (uhid-device's SIGUSR1).
#
# /tarnix/config (written by run-windows-tests.sh) provides VENDOR, FW and
# FW_BLOCKS (the image the programs embed), ODD and ODD_BLOCKS (4,099 bytes)
# and MID and MID_BLOCKS (8,192 bytes), images that are also on the host as
# HOST_ODD and HOST_MID in the stage directory STAGE, CLI_EXE and GUI_EXE
# (the programs there; GUI_EXE empty without the window program), LINUX_CLI
# (the Linux program, for the figure; may be empty), WINE and WINESERVER
# (Wine's commands under /usr), GUARD, SKIP and ONLY.
#
# Output: one "PASS name" or "FAIL name: reasons" line per scenario, "TIME"
# and "NOTE" lines, and a closing "RESULT passed=N failed=N".
. /tarnix/config

PASSED=0
FAILED=0
ERRS=""
T=/tmp/tw
W=/w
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
begin() { ERRS=""; SCEN=$1; LOGS="$T/cli.out $T/cli.err"; }
bad() { ERRS="$ERRS; $*"; }
# logs FILE...: shown (their tails) if the scenario fails
logs() { LOGS="$LOGS $*"; }
finish() {
    if [ -z "$ERRS" ]; then
        PASSED=$((PASSED + 1)); echo "PASS $SCEN"
    else
        FAILED=$((FAILED + 1)); echo "FAIL $SCEN:${ERRS#;}"
        for f in $LOGS; do
            [ -s $f ] || continue
            echo "  --- $f (last 15 lines)"; tail -n 15 $f | tr -d '\r' | sed 's/^/  | /'
        done
    fi
}

# Devices (plug, unplug, snapshot) and how the device side judges a run.
. /tarnix/guest-devices.sh

# ---- the tools ---------------------------------------------------------------
RC=0
SECS=0
guarded() { # COMMAND...: under the hang guard, output in cli.out / cli.err
    t0=$(now)
    timeout -s KILL $GUARD "$@" > $T/cli.out 2> $T/cli.err < /dev/null
    RC=$?
    SECS=$(elapsed $t0 $(now))
    awk -v s="$SECS" -v g="$GUARD" 'BEGIN { exit !(s >= g) }' && bad "hang guard: killed after ${GUARD}s"
}
wcli() { guarded inroot $WINE "$CLI_EXE" "$@"; }  # the Windows command line
lcli() { guarded "$LINUX_CLI" "$@"; }            # the Linux one, outside the root
last_line() { tail -n 1 $T/cli.err | tr -d '\r'; }
expect_rc() { [ "$RC" = "$1" ] || bad "exit status $RC, expected $1"; }
expect_last() {
    l=$(last_line)
    [ "$l" = "$1" ] || bad "last line of stderr is '$l', expected '$1'"
}
says() { tr -d '\r' < $T/cli.err | grep -qF -- "$1"; }
json_seconds() { tr -d '\r' < $T/cli.out | sed -n 's/.*"event":"result".*"seconds":\([0-9.]*\).*/\1/p' | tail -n 1; }
# list_line SERIAL-OR-NAME: the `list` line naming it
list_line() { tr -d '\r' < $T/cli.out | grep -F -- "$1" | head -n 1; }
per_report_ms() { awk -v s="$1" -v n="$2" 'BEGIN { if (s != "" && n > 0) printf "%.3f", 1000 * s / n; else print "-" }'; }

# Wine's root and Wine itself (make_root, inroot, start_x, start_wine).
. /tarnix/guest-wine.sh

# ===========================================================================
# Set-up: Wine's root; the Linux program's figure; every device; Wine.
# ===========================================================================
begin wine-root
t0=$(now)
make_root > $T/root.log 2>&1 || bad "Wine's root could not be made: $(tail -n 3 $T/root.log | tr '\n' ' ')"
logs $T/root.log
echo "TIME make_root_s=$(elapsed $t0 $(now))"
ROOT_OK=0; [ -z "$ERRS" ] && ROOT_OK=1
finish

# The Linux program and bare hidraw round trips on the same kind of device in
# the same guest, before Wine holds any node: the figure's other side.
LIN_SECS=""
if [ -n "$LINUX_CLI" ] && ! skipped linux-reference; then
    begin linux-reference
    logs $T/lin.out $T/lin.err
    if plug lin 1 $VENDOR:0023 --uniq TXW-LIN > $T/plug.log 2>&1; then
        uhid-rtt "$(node lin)" > $T/rtt.out 2>&1 && echo "TIME raw_hidraw_$(cat $T/rtt.out)"
        snapshot lin
        lcli upgrade --json --allow-stand-in --device "$(node lin)"
        expect_rc 0
        expect_last "Update is complete."
        LIN_SECS=$(json_seconds)
        unplug lin
        RESENT=0
        expect_download lin device $FW $FW_BLOCKS
        echo "TIME linux_upgrade_s=$SECS transfer_s=$LIN_SECS reports=$((FW_BLOCKS + 1)) per_report_ms=$(per_report_ms "$LIN_SECS" $((FW_BLOCKS + 1))) resent=$RESENT"
    else
        bad "$(cat $T/plug.log)"
    fi
    unplug lin
    finish
fi

# Every device of the scenarios below, before Wine starts. The fault
# devices follow the Linux stage's rules: --burst 1 keeps two requests in a
# row from being hit, so a tool that sends a request up to twice recovers;
# the last block is hit on purpose. The header is not: it is the first
# exchange of a fresh Wine process, which under emulation on a loaded host
# may already need several of the tool's five 100 ms waits (header faults
# are the Linux stage's and the emulator's).
MID_LAST=$MID_BLOCKS  # the report that carries the last block, when none is resent
OTHER_PID=0099        # a product of the family's vendor that is not the family's
begin plug-devices
logs $T/plug.log
{
    plug drop 11 $VENDOR:0031 --uniq TXW-DROP --name "Tarnix VM drop" --burst 1 \
        --drop 0.02 --drop @$MID_LAST &&
    plug badsum 14 $VENDOR:0031 --uniq TXW-BADSUM --name "Tarnix VM bad checksum" --burst 1 \
        --badsum 0.02 --badsum @$MID_LAST &&
    plug late 12 $VENDOR:0031 --uniq TXW-LATE --name "Tarnix VM late" --burst 1 \
        --late 0.02 --late @1 --late-ms 250 &&
    plug gone 1 $VENDOR:0023 --uniq TXW-UNPLUG --name "Tarnix VM unplugged" --unplug @100 &&
    plug image 1 $VENDOR:0023 --uniq TXW-IMAGE --name "Tarnix VM image" &&
    plug noserial 1 $VENDOR:0024 --no-serial --name "Tarnix VM no serial" &&
    plug a 1 $VENDOR:0023 --uniq TXW-A --name "Tarnix VM device A" &&
    plug b 1 $VENDOR:0024 --uniq TXW-B --name "Tarnix VM device B" &&
    plug foreign 1 $VENDOR:$OTHER_PID --uniq TXW-FOREIGN --name "Tarnix VM foreign" &&
    plug warm 1 $VENDOR:0023 --uniq TXW-WARM --name "Tarnix VM warm-up"
} > $T/plug.log 2>&1 || bad "$(tail -n 1 $T/plug.log)"
FAMILY="drop badsum late gone image noserial a b"
finish

if [ $ROOT_OK = 1 ]; then
    begin wine-start
    logs $T/wine.log $T/xvfb.log
    if [ -n "$GUI_EXE" ]; then
        t0=$(now)
        start_x || echo "NOTE no X server came up: the window is not tried"
        echo "TIME xvfb_start_s=$(elapsed $t0 $(now))"
    fi
    t0=$(now)
    if start_wine; then WINE_UP=1; else bad "Wine did not start"; fi
    echo "TIME wine_start_s=$(elapsed $t0 $(now))"
    finish
fi

run_windows() { [ $WINE_UP = 1 ] && ! skipped $1; }

# The first transfer after Wine's start runs code of Wine's HID stack (in its
# device and server processes) that the emulator has not translated yet: on
# a loaded host its first answers may come later than the tool's five 100 ms
# waits allow, an emulation cost that hardware does not have. A warm-up
# transfer on a device of its own runs that code once, up to three times
# until one completes; every scenario after it is a fresh process of the
# program on a warm stack. If none completes, Wine's HID stack serves no
# device (Wine under an overloaded emulator can come up without it), and
# the scenarios are not run: each would only wait for its hang guard.
if [ $WINE_UP = 1 ]; then
    begin warm-up
    logs $T/warm.out $T/wine.log
    tries=0
    t0=$(now)
    while [ $tries -lt 3 ]; do
        tries=$((tries + 1))
        wcli upgrade --serial TXW-WARM --image "$HOST_ODD"
        [ "$RC" = 0 ] && break
        # A run the hang guard ended found Wine's HID stack stuck, not slow:
        # another would only wait for the guard again.
        [ -n "$ERRS" ] && break
    done
    unplug warm
    echo "TIME warm_up_s=$(elapsed $t0 $(now)) runs=$tries status=$RC headers=$(counter warm device headers)"
    if [ "$RC" = 0 ]; then
        expect_download warm device $ODD $ODD_BLOCKS
    else
        bad "no transfer completed in $tries runs (last status $RC): the scenarios below are not run"
        WINE_UP=0
    fi
    finish
fi

# ===========================================================================
# Scenarios of the Windows program
# ===========================================================================

# `list`: every family device with its serial number and product name, the
# foreign one not at all. Wine gives no location, and "0000" as the serial
# number of a device that has none; the program shows what it got. Wine's
# PnP manager adds the devices on its own thread after its start, and takes
# the warm-up device away on it: a list that shows another number is taken
# again, a few times.
if run_windows list; then
    begin list
    tries=0
    while :; do
        tries=$((tries + 1))
        wcli list
        n=$(tr -d '\r' < $T/cli.out | grep -c '  serial=')
        [ "$n" = 8 ] || [ $tries -ge 5 ] || [ "$RC" != 0 ] || { sleep 2; continue; }
        break
    done
    expect_rc 0
    echo "TIME list_s=$SECS tries=$tries"
    [ "$n" = 8 ] || bad "list shows $n devices, expected 8"
    while read -r serial name; do
        line=$(list_line "name=$name")
        [ -n "$line" ] || { bad "list does not name '$name'"; continue; }
        case "$line" in *"serial=$serial "*) ;; *) bad "list line of '$name' lacks serial=$serial: $line" ;; esac
        case "$line" in *"$VENDOR:"*) ;; *) bad "list line of '$name' lacks $VENDOR: $line" ;; esac
    done <<EOF
TXW-DROP Tarnix VM drop
TXW-BADSUM Tarnix VM bad checksum
TXW-LATE Tarnix VM late
TXW-UNPLUG Tarnix VM unplugged
TXW-IMAGE Tarnix VM image
TXW-A Tarnix VM device A
TXW-B Tarnix VM device B
EOF
    line=$(list_line "name=Tarnix VM no serial")
    if [ -z "$line" ]; then
        bad "list does not name the device without a serial number"
    else
        NOSERIAL_PATH=${line%% *}
        echo "NOTE the device without a serial number: $(echo "$line" | sed 's/.*\(serial=[^ ]*\).*/\1/')"
    fi
    grep -q "Tarnix VM foreign" $T/cli.out && bad "list shows the foreign device"
    loc=$(tr -d '\r' < $T/cli.out | sed -n 's/.*location=\([^ ]*\) .*/\1/p' | sort -u | tr '\n' ' ')
    echo "NOTE locations given: '${loc% }'"
    finish
fi

# --port where the system gives no location: a clear refusal, nothing written.
if run_windows port-unknown; then
    begin port-unknown
    wcli upgrade --port usb-0000:00:14.0-1
    expect_rc 2
    expect_last "Devices not connected."
    says "--port usb-0000:00:14.0-1: the system gives no location" ||
        bad "the refusal does not say that no location is known"
    snapshot $FAMILY foreign
    expect_untouched snapshot $FAMILY foreign
    finish
fi

# --image with a file of the host, given by its Linux path (Wine's Z: drive).
if run_windows image-host-path; then
    begin image-host-path
    logs $T/image.out
    wcli upgrade --serial TXW-IMAGE --image "$HOST_ODD"
    expect_rc 0
    expect_last "Update is complete."
    unplug image
    RESENT=0
    expect_download image device $ODD $ODD_BLOCKS
    echo "TIME image_host_path_s=$SECS resent=$RESENT"
    finish
fi

# A device without a serial number, chosen by the path `list` showed.
if run_windows no-serial; then
    begin no-serial
    logs $T/noserial.out
    if [ -n "${NOSERIAL_PATH:-}" ]; then
        wcli upgrade --device "$NOSERIAL_PATH" --image "$HOST_ODD"
        expect_rc 0
        expect_last "Update is complete."
        unplug noserial
        RESENT=0
        expect_download noserial device $ODD $ODD_BLOCKS
        echo "TIME no_serial_s=$SECS resent=$RESENT"
    else
        bad "list gave no path for it"
    fi
    unplug noserial
    finish
fi

# Recoverable faults, each on a device of its own, chosen by serial number.
fault_scenario() { # NAME DEVICE SERIAL [strays]
    run_windows $1 || return 0
    begin $1
    logs $T/$2.out
    if alive $2; then
        wcli upgrade --serial $3 --image "$HOST_MID"
        expect_rc 0
        expect_last "Update is complete."
        unplug $2
        expect_recovered $2 device $MID $MID_BLOCKS ${4:-}
        echo "TIME ${1}_s=$SECS faults=$(counter $2 device faults) lost=$(counter $2 device lost) headers=$(counter $2 device headers) data=$(counter $2 device data)"
    else
        bad "device $2 is not there"
    fi
    unplug $2
    finish
}
fault_scenario faults-drop drop TXW-DROP
fault_scenario faults-bad-checksum badsum TXW-BADSUM
fault_scenario faults-late late TXW-LATE strays

# Unplugged at report 100 (block 99): failure, promptly, and in the words the
# Linux program uses for a device that went away.
if run_windows unplug-mid-transfer; then
    begin unplug-mid-transfer
    logs $T/gone.out
    wcli upgrade --json --serial TXW-UNPLUG --image "$HOST_MID"
    expect_rc 1
    expect_last "Failed to update."
    says "the device went away" || bad "the failure does not say that the device went away"
    says "Access denied" && bad "the failure blames access rights"
    unplug gone
    expect_stat gone device unplugs -eq 1
    expect_stat gone device reports -eq 101
    echo "TIME unplug_mid_transfer_s=$SECS transfer_s=$(json_seconds)"
    echo "NOTE unplugged: $(tr -d '\r' < $T/cli.err | grep -F 'went away' | head -n 1 | sed 's/.*(block/(block/')"
    finish
fi

# Left: A, B and the foreign device. --all writes A and B at once.
if run_windows all-two-devices; then
    begin all-two-devices
    logs $T/a.out $T/b.out
    wcli upgrade --all --image "$HOST_MID"
    expect_rc 0
    expect_last "Update is complete."
    snapshot a b
    expect_download a snapshot $MID $MID_BLOCKS
    expect_download b snapshot $MID $MID_BLOCKS
    echo "TIME upgrade_all_2_devices_s=$SECS"
    finish
fi

# --serial picks B of the two; A gets nothing. The image is a host file
# again, by its Windows path this time.
if run_windows serial-one-of-two; then
    begin serial-one-of-two
    logs $T/a.out $T/b.out
    wcli upgrade --serial TXW-B --image "Z:$(echo "$HOST_ODD" | tr / '\\')"
    expect_rc 0
    expect_last "Update is complete."
    snapshot a
    expect_untouched snapshot a
    unplug b
    expect_download b device $ODD $ODD_BLOCKS
    finish
fi
unplug b

# The one device left: an upgrade with no choice, the embedded image, timed.
WIN_SECS=""
if run_windows clean-upgrade; then
    begin clean-upgrade
    logs $T/a.out
    wcli upgrade --json
    expect_rc 0
    expect_last "Update is complete."
    WIN_SECS=$(json_seconds)
    grep -q '"path":"\\\\\\\\?\\\\hid#' $T/cli.out || bad "the JSON lines do not carry the interface path, escaped"
    snapshot a
    RESENT=0
    expect_download a snapshot $FW $FW_BLOCKS
    echo "TIME windows_upgrade_s=$SECS transfer_s=$WIN_SECS reports=$((FW_BLOCKS + 1)) per_report_ms=$(per_report_ms "$WIN_SECS" $((FW_BLOCKS + 1))) resent=$RESENT"
    finish
fi

# The window on the same device: Upgrade, then "Update is complete." in a
# box (Wine's +msgbox channel tells its text), OK, the close box.
if [ -n "$DISPLAY_RUN" ] && [ -n "$GUI_EXE" ] && run_windows window-upgrade; then
    begin window-upgrade
    logs $T/gui.log $T/a.out
    . /tarnix/guest-window.sh
    finish
fi

# The Linux program once more, now beside the Windows one in time, on a
# device plugged in after Wine's start: Wine drops such a device within a
# second and does not read it. A figure, not a scenario.
if [ -n "$LINUX_CLI" ] && [ -n "$WIN_SECS" ] && plug lin2 1 $VENDOR:0023 --uniq TXW-LIN2 > $T/plug.log 2>&1; then
    sleep 2
    lcli upgrade --json --device "$(node lin2)"
    [ "$RC" = 0 ] && LIN2_SECS=$(json_seconds)
    unplug lin2
    ratio() { awk -v w="$1" -v l="$2" 'BEGIN { if (w != "" && l > 0) printf "%.0f", w / l; else print "-" }'; }
    echo "TIME per_report_ms windows=$(per_report_ms "$WIN_SECS" $((FW_BLOCKS + 1))) linux_before_wine=$(per_report_ms "$LIN_SECS" $((FW_BLOCKS + 1))) linux_beside=$(per_report_ms "${LIN2_SECS:-}" $((FW_BLOCKS + 1))) ratio=$(ratio "$WIN_SECS" "${LIN2_SECS:-}")"
fi

# The foreign device got nothing, all along.
if [ $WINE_UP = 1 ] && ! skipped foreign-untouched; then
    begin foreign-untouched
    unplug foreign
    expect_untouched device foreign
    finish
fi

stop_wine
for s in drop badsum late gone image noserial a b foreign warm; do unplug $s; done
echo "RESULT passed=$PASSED failed=$FAILED"
[ $FAILED = 0 ]
