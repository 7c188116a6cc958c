# guest-station.sh: the flashing station on the real kernel, sourced by
# guest-tests.sh after guest-gadget.sh (it uses the helpers of both). Units
# that are plugged in and taken out one after another, a fixture of four at
# once, a SIGKILL of the station while devices outside it stay plugged in, a
# unit replugged into the same place while the station was stopped, and a
# real USB device plugged in, flashed, taken out and plugged in again.
# Each run of the station keeps its log in $T/st.log; its standard output
# and error are $T/st.out and $T/st.err.

ST_PID=""
ST_RC=0
# station_start ARGS...: `station ARGS` in the background
station_start() {
    "$CLI" station "$@" > $T/st.out 2> $T/st.err < /dev/null &
    ST_PID=$!
}
# station_stop SIGNAL: sends it, waits for the end (guarded); sets ST_RC
station_stop() {
    [ -n "$ST_PID" ] || return 0
    kill -$1 $ST_PID 2>/dev/null
    i=0
    while kill -0 $ST_PID 2>/dev/null && [ $i -lt $((GUARD * 100)) ]; do sleep 0.01; i=$((i + 1)); done
    if kill -0 $ST_PID 2>/dev/null; then
        bad "hang guard: the station did not end after SIG$1"
        kill -KILL $ST_PID
    fi
    wait $ST_PID; ST_RC=$?
    ST_PID=""
}
# matching FILE PATTERN: lines of FILE that match
matching() { n=$(grep -c -- "$2" "$1" 2>/dev/null); echo "${n:-0}"; }
# wait_lines FILE PATTERN N: until FILE has N matching lines (guarded)
wait_lines() {
    i=0
    while [ "$(matching "$1" "$2")" -lt "$3" ]; do
        if [ $i -ge $((GUARD * 100)) ] || { [ -n "$ST_PID" ] && ! kill -0 $ST_PID 2>/dev/null; }; then
            bad "no $3 lines '$2' in $(basename "$1")"
            return 1
        fi
        sleep 0.01; i=$((i + 1))
    done
}
# The log's records: "event":"start" and "event":"result" lines.
results() { matching $T/st.log '"event":"result"'; }
starts() { matching $T/st.log '"event":"start"'; }
# units_recorded: distinct "unit" values of the results
units_recorded() {
    sed -n 's/.*"event":"result".*"unit":"\([^"]*\)".*/\1/p' $T/st.log | sort -u | wc -l
}
expect_count() { # WHAT GOT WANTED
    [ "$2" = "$3" ] || bad "$1: $2, expected $3"
}
station_finish() {
    station_stop KILL
    for f in $T/st.out $T/st.err $T/st.log; do cp $f $T/cli.${f##*.} 2>/dev/null; done
}

# Units plugged in and taken out one after another in the same place; the
# first comes back (the same serial number, the same place, most likely the
# same node) and is a new unit, written again.
if ! skipped station-one-after-another; then
    begin station-one-after-another
    rm -f $T/st.log
    station_start --log $T/st.log
    n=0
    for serial in TXSEQ1 TXSEQ2 TXSEQ3 TXSEQ1; do
        n=$((n + 1))
        start_devices --dev $VENDOR:0023 --uniq $serial --image $T/img0 || break
        wait_lines $T/st.log '"event":"result"' $n || { stop_devices; break; }
        stop_devices
        expect_image 0 $FW
        expect_clean_download 0 $FW_BLOCKS
    done
    station_stop TERM
    expect_count "exit status of the stopped station" $ST_RC 0
    expect_count "starts" $(starts) 4
    expect_count "complete results" $(matching $T/st.log '"result":"complete"') 4
    expect_count "distinct units" $(units_recorded) 4
    expect_count "results of TXSEQ1" $(matching $T/st.log '"event":"result".*"serial":"TXSEQ1"') 2
    [ "$(matching $T/st.err 'taken out')" -ge 3 ] || bad "the station did not see the units go"
    echo "TIME station_one_after_another units=$(results)"
    station_finish
    no_stray_nodes
    finish
fi

# A fixture of four, all at once, through --max.
if ! skipped station-fixture-of-four; then
    begin station-fixture-of-four
    rm -f $T/st.log
    if start_devices --dev $VENDOR:0023 --image $T/img0 --dev $VENDOR:0023 --image $T/img1 \
            --dev $VENDOR:0031 --image $T/img2 --dev $VENDOR:0024 --image $T/img3; then
        cli station --max 4 --log $T/st.log
        expect_rc 0
        expect_last "Station done: 4 units written: 4 complete, 0 failed."
        stop_devices
        for i in 0 1 2 3; do
            expect_image $i $FW
            expect_whole_download $i $FW_BLOCKS
        done
        expect_count "complete results" $(matching $T/st.log '"result":"complete"') 4
        echo "TIME station_fixture_of_four_s=$SECS"
    fi
    stop_devices; no_stray_nodes
    finish
fi

# Devices outside the station stay plugged in when it is killed: the one it
# had done is not written again, the one it was writing gets "unknown" from
# the next start and is not written again either.
if ! skipped station-kill-and-restart; then
    begin station-kill-and-restart
    rm -f $T/st.log
    # The second device answers 5 ms late every time: its upgrade takes 3 s.
    if start_devices --dev $VENDOR:0023 --uniq TXDONE --image $T/img0 \
            --dev $VENDOR:0023 --uniq TXSLOW --image $T/img1 --late 1 --late-ms 5; then
        station_start --log $T/st.log
        wait_lines $T/st.log '"event":"result".*"serial":"TXDONE"' 1
        wait_lines $T/st.log '"event":"start".*"serial":"TXSLOW"' 1
        sleep 0.5
        station_stop KILL
        expect_count "status of the killed station" $ST_RC 137
        before=$(cat $T/st.log)
        [ -e "$(node 1)" ] || bad "the slow device went with the station"
        station_start --json --log $T/st.log
        wait_lines $T/st.out '"event":"arrived"' 2
        station_stop TERM
        expect_count "exit status of the restarted station" $ST_RC 0
        case "$(cat $T/st.log)" in "$before"*) ;; *) bad "the restart changed what was recorded" ;; esac
        expect_count "starts" $(starts) 2
        expect_count "unknown results" $(matching $T/st.log '"serial":"TXSLOW".*"result":"unknown","reason":"station-stopped"') 1
        expect_count "arrived, done" $(matching $T/st.out '"event":"arrived".*"done":"') 2
        stop_devices
        expect_stat 0 headers -eq 1
        expect_stat 1 headers -eq 1
        expect_image 0 $FW
        echo "TIME station_kill_and_restart slow_data_before_kill=$(counter 1 data)"
    fi
    station_finish
    stop_devices; no_stray_nodes
    finish
fi

# A unit taken out and plugged in again into the same place while the
# station was not running: the same serial number, place and (most likely)
# node as the unit its log holds, and yet a new plugging, so written.
if ! skipped station-replug-while-stopped; then
    begin station-replug-while-stopped
    rm -f $T/st.log
    if start_devices --dev $VENDOR:0023 --uniq TXBACK --image $T/img0; then
        station_start --log $T/st.log
        wait_lines $T/st.log '"event":"result"' 1
        station_stop TERM
        first=$(node 0)
        stop_devices
        expect_image 0 $FW
        if start_devices --dev $VENDOR:0023 --uniq TXBACK --image $T/img0; then
            station_start --log $T/st.log
            wait_lines $T/st.log '"event":"result"' 2
            station_stop TERM
            expect_count "exit status of the stopped station" $ST_RC 0
            expect_count "complete results" $(matching $T/st.log '"result":"complete"') 2
            expect_count "distinct units" $(units_recorded) 2
            stop_devices
            expect_image 0 $FW
            expect_clean_download 0 $FW_BLOCKS
            echo "TIME station_replug_while_stopped node_before=$first node_after=$(node 0)"
        fi
    fi
    station_finish
    stop_devices; no_stray_nodes
    finish
fi

# A real USB device: flashed, taken out (its controller unbound), plugged in
# again: the same serial number, the same port, most likely the same node,
# and a new plugging (the kernel names the HID device anew), so written again.
if ! skipped station-gadget-replug; then
    begin station-gadget-replug
    rm -f $T/st.log
    if start_gadget $VENDOR 1; then
        station_start --log $T/st.log
        wait_lines $T/st.log '"event":"result"' 1
        first=$(ls /dev/hidraw* 2>/dev/null)
        echo "" > $GADGET_UDC_FILE
        i=0
        while ls /dev/hidraw* >/dev/null 2>&1 && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done
        echo "$GADGET_UDC_NAME" > $GADGET_UDC_FILE
        wait_lines $T/st.log '"event":"result"' 2
        second=$(ls /dev/hidraw* 2>/dev/null)
        station_stop TERM
        expect_count "exit status of the stopped station" $ST_RC 0
        expect_count "complete results" $(matching $T/st.log '"result":"complete"') 2
        expect_count "distinct units" $(units_recorded) 2
        expect_count "results with the gadget's serial and port" \
            $(matching $T/st.log "\"serial\":\"$G_SERIAL\".*\"location\":\"$G_LOCATION\"") 4
        stop_devices
        expect_stat 0 headers -eq 2
        expect_image 0 $FW
        echo "TIME station_gadget_replug node_before=$first node_after=$second"
    fi
    station_finish
    stop_gadget
    finish
fi
