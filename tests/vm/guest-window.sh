# guest-window.sh: the window-upgrade scenario, sourced by guest-windows.sh
# inside a begin/finish (busybox sh; its helpers and device "a").
#
# tarnix-upgrade.exe on the guest's X server: the window comes up, Upgrade
# (Tab twice comes back to it and makes it the default button, then Enter)
# writes the one device left, and a box says "Update is complete." (Wine's
# +msgbox channel logs each box's text). Enter closes the box, a click on the
# close box at the right end of the caption closes the window (the keys have
# no window after the Upgrade button, which had the focus, was disabled), and
# the program ends with status 0. Waits are bounded polls (by the clock: one
# look can take a second on a busy host), never timings.

# xdotool, bounded: its --sync waits for the window system and would wait
# for ever on a window that never gets there.
x() { timeout -s KILL 60 inroot xdotool "$@" 2>/dev/null; }
window() { x search --name "$1" | head -n 1; }
poll() { # SECONDS COMMAND...: true once COMMAND is, within SECONDS
    end=$(awk -v t="$(now)" -v s="$1" 'BEGIN { printf "%.3f", t + s }'); shift
    while :; do
        "$@" && return 0
        awk -v t="$(now)" -v e="$end" 'BEGIN { exit !(t < e) }' || return 1
        sleep 0.2
    done
}
has_window() { [ -n "$(window "$1")" ]; }
no_window() { [ -z "$(window "$1")" ]; }
# the box's text is the message, then a blank line and the device it names
box_says() { grep -qF -e "MSGBOX_OnInit L\"$1\"" -e "MSGBOX_OnInit L\"$1\\n" $T/gui.log; }
gui_ended() { ! kill -0 $gui_pid 2>/dev/null; }
close_box() { # Enter on the box until it is gone
    b=$(window '^tarnix-upgrade$')
    [ -n "$b" ] && x windowfocus --sync "$b" && x key Return
    sleep 0.5
    no_window '^tarnix-upgrade$'
}
click_close() { # the close box that Wine draws at the right end of the caption
    eval "$(x getwindowgeometry --shell "$main")"
    x mousemove --window "$main" $((WIDTH - 14)) 12 click 1
}

main_title='^Tarnix Firmware Upgrade 1\.1\.0$'
t0=$(now)
WINEDEBUG_RUN=-all,err+all,+msgbox inroot $WINE "$GUI_EXE" > $T/gui.log 2>&1 < /dev/null &
gui_pid=$!
if poll 300 has_window "$main_title"; then
    echo "TIME window_up_s=$(elapsed $t0 $(now))"
    main=$(window "$main_title")
    x windowfocus --sync "$main"
    t0=$(now)
    x key Tab Tab Return
    if poll 600 box_says "Update is complete."; then
        echo "TIME window_upgrade_s=$(elapsed $t0 $(now))"
    else
        bad "no box 'Update is complete.' ($(grep -o 'MSGBOX_OnInit L"[^"]*"' $T/gui.log | tail -n 1))"
    fi
    poll 120 close_box || bad "Enter did not close the box"
    click_close
    poll 120 gui_ended || bad "the close box did not end the program"
else
    bad "the window did not come up"
fi
gui_ended || kill -KILL $gui_pid 2>/dev/null
wait $gui_pid
gui_rc=$?
[ "$gui_rc" = 0 ] || bad "the window program ended with status $gui_rc"
snapshot a
expect_download a snapshot $FW $FW_BLOCKS
