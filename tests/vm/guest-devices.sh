# guest-devices.sh: the Windows stage's devices and the device side's
# judgement, sourced by guest-windows.sh in the guest (busy box sh; uses its
# $T, bad and now). Each device is a uhid-device process of its own, named,
# so that one can be unplugged while the others stay: Wine lists only the
# devices present at its start.

# plug NAME SEED VID:PID OPTIONS...: the device, with its image in
# $T/NAME.img and its events in $T/NAME.out; waits until its node exists.
N_PLUGGED=0
plug() {
    name=$1 seed=$2 id=$3; shift 3
    N_PLUGGED=$((N_PLUGGED + 1))
    rm -f $T/$name.ready $T/$name.img
    uhid-device --seed $seed --ready $T/$name.ready --dev $id --phys usb-winvm.0-$N_PLUGGED/input0 \
        --image $T/$name.img "$@" > $T/$name.out 2> $T/$name.err &
    echo $! > $T/$name.pid
    i=0
    while [ ! -f $T/$name.ready ]; do
        if ! kill -0 "$(cat $T/$name.pid)" 2>/dev/null || [ $i -ge 1000 ]; then
            echo "device $name did not come up: $(cat $T/$name.err)"
            return 1
        fi
        sleep 0.01; i=$((i + 1))
    done
}
node() { awk '{ print $2 }' $T/$1.ready; }
alive() { [ -f $T/$1.pid ] && kill -0 "$(cat $T/$1.pid)" 2>/dev/null; }
# unplug NAME: the device goes; its summary ("device" line) lands in NAME.out
unplug() {
    [ -f $T/$1.pid ] || return 0
    pid=$(cat $T/$1.pid)
    kill -TERM $pid 2>/dev/null
    i=0
    while kill -0 $pid 2>/dev/null && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done
    kill -KILL $pid 2>/dev/null
    wait $pid 2>/dev/null
    rm -f $T/$1.pid
}
# snapshot NAME...: each device's counters and image so far, then it counts afresh
snapshot() {
    for s in "$@"; do
        alive $s || { bad "device $s is gone before its snapshot"; continue; }
        before=$(grep -c '^snapshot ' $T/$s.out)
        kill -USR1 "$(cat $T/$s.pid)"
        i=0
        while [ "$(grep -c '^snapshot ' $T/$s.out)" = "$before" ] && [ $i -lt 500 ]; do
            sleep 0.01; i=$((i + 1))
        done
        [ $i -lt 500 ] || bad "device $s took no snapshot"
    done
}
# counter NAME EVENT KEY: a counter from the device's last EVENT line
counter() { sed -n "s/^$2 index=0 .* $3=\([^ ]*\).*/\1/p" $T/$1.out | tail -n 1; }
expect_stat() { # NAME EVENT KEY OP VALUE
    v=$(counter $1 $2 $3)
    [ -n "$v" ] || { bad "device $1 printed no $3 ($2)"; return; }
    test "$v" "$4" "$5" || bad "device $1 $3=$v, expected $4 $5"
}
expect_image() { # NAME FILE
    if [ ! -f $T/$1.img ]; then bad "device $1 wrote no image"
    elif ! cmp -s $T/$1.img "$2"; then
        bad "device $1 image differs from $(basename "$2") ($(wc -c < $T/$1.img) vs $(wc -c < "$2") bytes)"
    fi
}
# A complete download with nothing the device had to reject: every block,
# the exact image. A resend after an answer that came too late for the
# tool's 100 ms wait is allowed (a loaded host can stall the VM for that
# long): it is counted and shown, not failed.
expect_download() { # NAME EVENT FILE BLOCKS
    expect_image $1 $3
    expect_stat $1 $2 complete -eq 1
    expect_stat $1 $2 expected -eq $4
    expect_stat $1 $2 distinct -eq $4
    for k in rejected bad_header out_of_range; do expect_stat $1 $2 $k -eq 0; done
    h=$(counter $1 $2 headers); d=$(counter $1 $2 data)
    [ -n "$h" ] && [ -n "$d" ] && RESENT=$((h + d - 1 - $4))
}
# After answer faults: as above, and, unless the device also sent stray
# answers, every answer a fault destroyed was made up for by a resend.
expect_recovered() { # NAME EVENT FILE BLOCKS [strays]
    expect_download $1 $2 $3 $4
    expect_stat $1 $2 faults -gt 0
    [ "${5:-}" = strays ] && return
    h=$(counter $1 $2 headers); d=$(counter $1 $2 data); l=$(counter $1 $2 lost)
    if [ -n "$h" ] && [ -n "$d" ] && [ -n "$l" ] && [ $((h + d)) -lt $((1 + $4 + l)) ]; then
        bad "device $1 got $h headers + $d data reports but $l answers were lost: some lost answer was taken as good"
    fi
}
expect_untouched() { # EVENT NAME...: no report reached these devices
    ev=$1; shift
    for s in "$@"; do expect_stat $s $ev reports -eq 0; done
}

