# guest-speed.sh: the speed comparison, sourced by guest-tests.sh in the guest
# (busybox sh; uses its scenario helpers and /tarnix/config).
#
# Three programs do the same exchange (a header and one report per block of
# the embedded image) against the same clean uhid device, in alternating
# rounds:
#   raw        uhid-rtt: bare hidraw round trips, no logic at all (the floor)
#   reference  reference-client: a single-threaded program, blocking write and
#              blocking read, with discovery, checks and an image file
#   ref-thread the same with a reader thread that hands each answer over
#              (mutex + futex): what the reader-thread design costs at least
#   ref-poll   ref-thread as the tool's design must be: a reader that can be
#              stopped in its read (non-blocking read, then poll with a
#              cancel and a wake eventfd) and answer waits with a time-out:
#              what that design costs at least
#   tool       tarnix-upgrade-cli upgrade --json --device NODE
#   NAME       each build of the tool named in COMPARE (TARNIX_VM_COMPARE)
# For each, "transfer" is first request to last answer (the program's own
# figure; the tool's is the "seconds" of its JSON result, whole milliseconds)
# and "process" is fork to exit, taken by `reference-client measure`, which also
# gives the context switches of all the process's threads. Each figure is the
# median of SPEED_RUNS rounds (default 5, at least 3). The ratios are reported,
# never asserted. With strace in the guest, one more run of each program under
# `strace -f -c` gives the system calls per exchange.

speed_median() { # VALUES...: the median, "" when there are none
    [ $# -gt 0 ] || { echo ""; return; }
    for v in "$@"; do echo "$v"; done | sort -n | awk '{ a[NR] = $1 }
        END { if (NR % 2) print a[(NR + 1) / 2]; else printf "%.6f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
speed_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
speed_goal() { # RATIO LIMIT [BOUND]: BOUND is ref-poll's ratio, the least of the tool's design
    awk -v r="$1" -v l="$2" -v b="${3:--}" 'BEGIN { if (r == "-") print "n/a"; else if (r <= l) print "met"
        else if (b != "-" && b > l) printf "bounded, ref-poll %s", b; else print "missed" }'
}
speed_field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$2" | tail -n 1; }  # KEY FILE

speed_run() { # NAME COMMAND...: one measured run; sets SP_XFER SP_WALL SP_CSW SP_RC
    name=$1; shift
    timeout -s KILL $GUARD reference-client measure "$@" > $T/speed.out 2> $T/speed.err < /dev/null
    SP_RC=$?
    SP_WALL=$(speed_field wall_s $T/speed.err)
    SP_CSW=$(sed -n 's/.*voluntary_switches=\([0-9]*\) involuntary_switches=\([0-9]*\).*/\1+\2/p' $T/speed.err | tail -n 1)
    SP_CPU=$(sed -n 's/.*user_s=\([0-9.]*\) sys_s=\([0-9.]*\).*/\1+\2/p' $T/speed.err | tail -n 1)
    case $name in
        raw) SP_XFER=$(speed_field seconds $T/speed.out) ;;
        reference) SP_XFER=$(speed_field transfer_s $T/speed.out) ;;
        tool) SP_XFER=$(sed -n 's/.*"event":"result".*"seconds":\([0-9.]*\).*/\1/p' $T/speed.out | tail -n 1) ;;
        *) SP_XFER=0 ;;
    esac
    [ "$SP_RC" = 0 ] && [ -n "$SP_XFER" ] && [ -n "$SP_WALL" ] || {
        bad "$name run failed (status $SP_RC): $(tail -n 3 $T/speed.err | tr '\n' ' ')"
        SP_XFER="" SP_WALL=""
    }
}

speed_profile() { # NAME COMMAND...: system calls per exchange under strace -f -c
    name=$1; shift
    timeout -s KILL $GUARD strace -f -c -o $T/strace.txt "$@" > /dev/null 2>&1 < /dev/null ||
        { echo "PROFILE $name: strace run failed"; return; }
    # Lines: % time, seconds, usecs/call, calls, [errors], syscall; then "total".
    awk -v n="$name" -v x="$EXCHANGES" '
        $NF == "total" { tot = $4; next }
        $1 ~ /^[0-9.]+$/ && NF >= 5 {
            if ($4 + 0 >= x / 2) row = row sprintf(" %s=%.2f", $NF, $4 / x)
            else { rest += $4; rows = rows sprintf(" %s=%d", $NF, $4) } }
        END { printf "PROFILE %s calls_per_exchange=%.2f (%d calls, %d exchanges):%s; the rest (%d calls):%s\n",
              n, tot / x, tot, x, row, rest, rows }' $T/strace.txt
}

# speed_program NAME: runs program NAME once (raw, reference, tool, or a
# build of the tool named in COMPARE) and adds its figures to its lists.
speed_program() {
    case $1 in
        raw) speed_run raw uhid-rtt --count $EXCHANGES "$NODE" ;;
        reference) speed_run reference reference-client $VENDOR:0024 "$NODE" $FW ;;
        ref-thread) speed_run reference reference-client --reader-thread $VENDOR:0024 "$NODE" $FW ;;
        ref-poll) speed_run reference reference-client --reader-poll $VENDOR:0024 "$NODE" $FW ;;
        tool) speed_run tool "$CLI" upgrade --json --device "$NODE" ;;
        *) speed_run tool /tarnix/bin/compare-$1 upgrade --json --device "$NODE" ;;
    esac
    v=$(echo $1 | tr - _)
    eval "X_$v=\"\$X_$v $SP_XFER\" P_$v=\"\$P_$v $SP_WALL\""
    line="$line $1 $SP_XFER/$SP_WALL csw=$SP_CSW cpu=$SP_CPU;"
}

# speed_threads EXCHANGES COMMAND...: context switches per thread of one run,
# from /proc/PID/task/*/status sampled every 20 ms with shell built-ins (the
# last sample of each thread; a thread's last few milliseconds are missed).
speed_threads() {
    ex=$1; shift
    "$@" > /dev/null 2>&1 < /dev/null &
    pid=$!
    (sleep $GUARD; kill -KILL $pid 2> /dev/null) &
    guard=$!
    tids=""
    while kill -0 $pid 2>/dev/null; do
        for f in /proc/$pid/task/*/status; do
            tid=${f#/proc/$pid/task/}; tid=${tid%/status}
            v="" n=""
            while read -r key val rest; do
                case $key in
                    voluntary_ctxt_switches:) v=$val ;;
                    nonvoluntary_ctxt_switches:) n=$val ;;
                esac
            done < $f 2> /dev/null
            [ -n "$v" ] || continue
            case " $tids " in *" $tid "*) ;; *) tids="$tids $tid" ;; esac
            eval "TV_$tid=$v TN_$tid=$n"
        done
        sleep 0.02
    done
    wait $pid
    rc=$?
    kill $guard 2> /dev/null; wait $guard 2> /dev/null
    [ $rc = 0 ] || bad "$(basename $1) failed (status $rc) in the per-thread run"
    line=""
    for tid in $(for t in $tids; do echo $t; done | sort -n); do
        eval "v=\$TV_$tid n=\$TN_$tid"
        label=thread; [ $tid = $pid ] && label=main
        line="$line $label $tid: $v+$n ($(awk -v v=$v -v n=$n -v x=$ex 'BEGIN { printf "%.2f+%.2f", v / x, n / x }') per exchange);"
    done
    echo "PROFILE threads of $(basename $1) (voluntary+involuntary switches, in creation order):$line"
}

if ! skipped speed; then
    begin speed
    RUNS=${SPEED_RUNS:-5}
    [ "$RUNS" -ge 3 ] || RUNS=3
    EXCHANGES=$((FW_BLOCKS + 1))
    # The tool last in each round: the device then holds its image.
    PROGRAMS="raw reference ref-thread ref-poll ${COMPARE:-} tool"
    if start_devices --dev $VENDOR:0024 --image $T/img0; then
        NODE=$(node 0)
        k=1
        while [ $k -le $RUNS ]; do
            line=""
            for p in $PROGRAMS; do speed_program $p; done
            echo "TIME speed_run$k (transfer_s/process_s, context switches voluntary+involuntary, processor time user+system s):$line"
            k=$((k + 1))
        done
        for p in $PROGRAMS; do
            v=$(echo $p | tr - _)
            eval "MX_$v=\$(speed_median \$X_$v) MP_$v=\$(speed_median \$P_$v)"
        done
        rx=$MX_raw fx=$MX_reference fp=$MP_reference
        echo "TIME speed: medians of $RUNS runs, $EXCHANGES exchanges; ratios to the raw round trips' transfer (x raw) and to the reference (x ref)"
        echo "TIME speed   program     transfer_s  x_raw  x_ref   process_s  x_raw  x_ref"
        for p in $PROGRAMS; do
            v=$(echo $p | tr - _)
            eval "x=\$MX_$v y=\$MP_$v"
            awk -v n="$p" -v x="$x" -v p="$y" -v rx="$rx" -v fx="$fx" -v fp="$fp" 'BEGIN {
                if (x == "" || p == "" || rx <= 0 || fx <= 0 || fp <= 0) { printf "TIME speed   %-10s  (no figures)\n", n; exit }
                printf "TIME speed   %-10s  %9.4f  %5.2f  %5.2f   %9.4f  %5.2f  %5.2f\n", n, x, x / rx, x / fx, p, p / rx, p / fp }'
        done
        tx=$MX_tool tp=$MP_tool
        a=$(speed_ratio "$tx" "$rx") b=$(speed_ratio "$tx" "$fx") c=$(speed_ratio "$tp" "$rx") d=$(speed_ratio "$tp" "$fp")
        # The same ratios taken within each round (its runs sit side by side in
        # time, so a slow spell of the host tends to hit all of them), then the
        # median over the rounds: steadier on a busy host.
        per_round() { # A-LIST B-LIST: the median of a_i / b_i
            speed_median $(awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " ")
                for (i = 1; i <= n; i++) if (y[i] > 0) printf "%.4f ", x[i] / y[i] }')
        }
        echo "TIME speed per-round ratios, medians over the rounds: transfer x_raw x_ref x_ref-thread x_ref-poll; process x_raw x_ref"
        for p in $PROGRAMS; do
            v=$(echo $p | tr - _)
            eval "A=\"\$X_$v\" B=\"\$P_$v\""
            echo "TIME speed   $p: transfer $(per_round "$A" "$X_raw") $(per_round "$A" "$X_reference") $(per_round "$A" "$X_ref_thread") $(per_round "$A" "$X_ref_poll"); process $(per_round "$B" "$X_raw") $(per_round "$B" "$P_reference")"
        done
        e=$(speed_ratio "$tx" "$MX_ref_thread") f=$(speed_ratio "$MX_ref_thread" "$fx")
        g=$(speed_ratio "$tx" "$MX_ref_poll") h=$(speed_ratio "$MX_ref_poll" "$rx")
        echo "TIME speed design: tool / ref-thread transfer $e; ref-thread / reference transfer $f (what a reader thread costs at least); tool / ref-poll $g; ref-poll / raw $h (what the tool's design costs at least)"
        # A goal that ref-poll misses too is beyond any program of the design.
        pa=$(speed_ratio "$MX_ref_poll" "$rx") pb=$(speed_ratio "$MX_ref_poll" "$fx")
        pc=$(speed_ratio "$MP_ref_poll" "$rx") pd=$(speed_ratio "$MP_ref_poll" "$fp")
        echo "TIME speed goals: transfer x_raw $a (goal <= 1.3: $(speed_goal $a 1.3 $pa)), x_ref $b (goal <= 1.15: $(speed_goal $b 1.15 $pb)); process x_raw $c (goal <= 2.0: $(speed_goal $c 2.0 $pc)), x_ref $d (goal <= 1.15: $(speed_goal $d 1.15 $pd)) (reported, not asserted)"
        # Start-up and discovery: the tool's process time for --version (no
        # device touched) and for list (one discovery), each the median of RUNS.
        for p in ${COMPARE:-} tool; do
            bin=$CLI; [ $p = tool ] || bin=/tarnix/bin/compare-$p
            V="" L=""
            k=1
            while [ $k -le $RUNS ]; do
                speed_run none "$bin" --version; V="$V $SP_WALL"
                speed_run none "$bin" list; L="$L $SP_WALL"
                k=$((k + 1))
            done
            v=$(speed_median $V) l=$(speed_median $L)
            awk -v n=$p -v v="$v" -v l="$l" 'BEGIN { printf "TIME speed startup %s: --version %.4f s, list %.4f s, one discovery of one device %.4f s\n", n, v, l, l - v }'
        done
        if command -v strace > /dev/null 2>&1; then
            speed_profile raw uhid-rtt --count $EXCHANGES "$NODE"
            speed_profile reference reference-client $VENDOR:0024 "$NODE" $FW
            speed_profile ref-thread reference-client --reader-thread $VENDOR:0024 "$NODE" $FW
            speed_profile ref-poll reference-client --reader-poll $VENDOR:0024 "$NODE" $FW
            for p in ${COMPARE:-}; do speed_profile $p /tarnix/bin/compare-$p upgrade --device "$NODE"; done
            speed_profile tool "$CLI" upgrade --device "$NODE"
        fi
        stop_devices
        expect_image 0 $FW
        # Per thread, on a longer exchange (the 65,536-byte image).
        if start_devices --dev $VENDOR:0024; then
            NODE=$(node 0)
            speed_threads $((BIG_BLOCKS + 1)) reference-client --reader-thread $VENDOR:0024 "$NODE" $BIG
            speed_threads $((BIG_BLOCKS + 1)) reference-client --reader-poll $VENDOR:0024 "$NODE" $BIG
            for p in ${COMPARE:-}; do
                speed_threads $((BIG_BLOCKS + 1)) /tarnix/bin/compare-$p upgrade --device "$NODE" --image $BIG
            done
            speed_threads $((BIG_BLOCKS + 1)) "$CLI" upgrade --device "$NODE" --image $BIG
        fi
    fi
    stop_devices; no_stray_nodes
    finish
fi
