#!/usr/bin/env bash
# Drives the Windows program under Wine on a private X server as a person
# would: the window comes up with its version in the caption, Escape and
# Enter leave it open, Upgrade with no device shows "Devices not connected."
# with its detail, the box closes with OK, the window closes with Alt+F4 and
# the program ends with status 0. With two emulated devices Upgrade asks
# which one: Enter writes the first, Down and Enter the second and only it,
# Escape nothing (the devices' received images tell). A failure's box names
# the block and the attempts, a device that may not be opened the cause.
# Closing during a run asks: No lets the run finish, Yes ends the program
# with status 1. --help, --version and a bad option answer without a window.
# Optionally saves screenshots of the window with a box, of the chooser and
# of a failure.
#
#   gui-smoke-test.sh BUILD_DIR [SCREENSHOT.png]
#
# SCREENSHOT.png names the first; the others get "-chooser" and "-failure"
# before the extension. Prints one line per check and ends with
# "gui: N passed, N failed"; exits 0 only when every check passed. Waits are
# bounded polls (guards against a hang), never timing requirements.
set -uo pipefail

build="${1:?usage: gui-smoke-test.sh BUILD_DIR [SCREENSHOT.png]}"
shot="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
exe="$build/gui-win32/tarnix-upgrade.exe"
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"

check_tag=gui
# shellcheck source=checks.sh
source "$here/checks.sh"
poll() {  # poll SECONDS COMMAND...: true once COMMAND is
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

work="$(mktemp -d)"
log=""
xvfb_pid=""
wine_pid=""
cleanup() {
  [[ -n $wine_pid ]] && kill "$wine_pid" 2>/dev/null
  # The prefix's server would keep this X server's display for later programs.
  tarnix_wine_stop
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

finish() {
  if [[ $failed -ne 0 && -s ${log:-} ]]; then
    echo "gui: the program's output:"
    tail -n 20 "$log" | sed 's/^/  /'
  fi
  echo "gui: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit $?
}

check "the program was built" test -f "$exe"
[[ $failed -eq 0 ]] || finish

# A private X server on the first free display number.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
display_known() { [[ -s $work/display ]]; }
check "the X server started" poll 30 display_known
[[ $failed -eq 0 ]] || finish
export DISPLAY=":$(head -n1 "$work/display")"

# Wine's desktop process belongs to the prefix's server and keeps the display
# it was started with: programs run without one before (the unit tests) leave
# a desktop that cannot make windows. Start the server again under this one.
tarnix_wine_stop
tarnix_wine_prepare

window() { xdotool search --name "$1" 2>/dev/null | head -n1; }
has_window() { [[ -n $(window "$1") ]]; }
no_window() { [[ -z $(window "$1") ]]; }
main_title='^Tarnix Firmware Upgrade 1\.1\.0$'
box_title='^tarnix-upgrade$'
boxes_shown() { grep -cF "MSGBOX_OnInit" "$log"; }
# box_shown TEXT: a box whose whole text is TEXT (a second paragraph written
# \n\n as Wine's trace writes it).
box_shown() { grep -qF "MSGBOX_OnInit L\"$1\"" "$log"; }
# box_starts TEXT: a box whose text begins with TEXT.
box_starts() { grep -qF "MSGBOX_OnInit L\"$1" "$log"; }
program_ended() { ! kill -0 "$wine_pid" 2>/dev/null; }
status=255
expected_status=0
exited_as_expected() { [[ $status -eq $expected_status ]]; }
one_box() { [[ $(boxes_shown) -eq 1 ]]; }
no_box() { [[ $(boxes_shown) -eq 0 ]]; }

# start NAME [TARNIX_HID]: runs the program, true once its window is up.
start() {
  log="$work/$1.log"
  if [[ -n ${2:-} ]]; then
    TARNIX_HID="$2" WINEDEBUG=-all,+msgbox wine "$exe" </dev/null >"$log" 2>&1 &
  else
    env -u TARNIX_HID WINEDEBUG=-all,+msgbox wine "$exe" </dev/null >"$log" 2>&1 &
  fi
  wine_pid=$!
  check "$1: the window 'Tarnix Firmware Upgrade 1.1.0' appears" poll 90 has_window "$main_title" ||
    return 1
  main="$(window "$main_title")"
  xdotool windowfocus --sync "$main"
}

# press_close: a click on the close button at the right end of the caption
# that Wine draws. (A control that was disabled while it had the focus leaves
# Wine with no focus window, and then no window gets the keys; the mouse
# still works.)
press_close() {
  local WIDTH HEIGHT X Y
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove --window "$main" $((WIDTH - 14)) 12 click 1
}

# ended NAME STATUS: the program ends, with STATUS.
ended() {
  check "$1: the program ends" poll 60 program_ended
  status=255
  if program_ended; then
    wait "$wine_pid"
    status=$?
  else
    # Nothing of this case may stay on the screen for the next one.
    kill "$wine_pid" 2>/dev/null
    wait "$wine_pid" 2>/dev/null
  fi
  wine_pid=""
  expected_status=$2
  check "$1: the program's exit status is $2 (got $status)" exited_as_expected
}

# close NAME [button]: Alt+F4 on the window, or the close button; the window
# closes without asking and the program ends with status 0.
close() {
  local how="Alt+F4"
  if [[ ${2:-} == button ]]; then
    how="the close button"
    press_close
  else
    xdotool windowfocus --sync "$main"
    xdotool key alt+F4
  fi
  check "$1: $how closes the window" poll 60 program_ended
  ended "$1" 0
}

# ok_box NAME: closes the message box with Enter (its OK button).
ok_box() {
  local box
  box="$(window "$box_title")"
  if [[ -n $box ]]; then
    xdotool windowfocus --sync "$box"
    xdotool key Return
  fi
  check "$1: OK closes the box" poll 30 no_window "$box_title"
  check "$1: the window is still there after the box" has_window "$main_title"
}

# keys_to WINDOW_ID KEYS...: keys to a window of the program.
keys_to() {
  local target=$1
  shift
  xdotool windowfocus --sync "$target" 2>/dev/null
  xdotool key "$@"
}

# press_upgrade: Tab twice comes back to Upgrade, which has the focus when the
# window opens, and makes it the default button; Enter presses it.
press_upgrade() { keys_to "$main" Tab Tab Return; }

# box_says TEXT: a box whose text holds TEXT.
box_says() { grep -F 'MSGBOX_OnInit' "$log" | grep -qF "$1"; }

# The built-in image is the repository's stand-in: on the prefix's own HID
# bus (no emulated device) Upgrade refuses before looking for a device,
# naming the setting and the override.
if wine "$exe" --version 2>/dev/null | grep -q "stand-in" && start "stand-in"; then
  press_upgrade
  check "stand-in: Upgrade says 'Failed to update.' and why" poll 60 box_starts \
    "Failed to update.\n\nThe built-in firmware is the repository's stand-in"
  check "stand-in: the box names TARNIX_FIRMWARE and TARNIX_ALLOW_STAND_IN=1" \
    box_says "Build with TARNIX_FIRMWARE set to the device's firmware, or start the window with TARNIX_ALLOW_STAND_IN=1"
  ok_box "stand-in"
  close "stand-in" button
fi

# No device: the real HID bus of the prefix, which has none of the family;
# the stand-in allowed, so that the run looks for one.
export TARNIX_ALLOW_STAND_IN=1
if start "no device"; then
  # Escape is IDCANCEL and Enter on the version box is IDOK: neither may end
  # the dialog. Tab moves back to Upgrade, where Enter clicks it. The keys are
  # handled in order, so once the box is up the two before it have been too.
  xdotool key Escape
  xdotool key Tab Return
  xdotool key Tab Return
  check "no device: Upgrade says 'Devices not connected.'" poll 60 box_starts \
    "Devices not connected.\n\n"
  check "no device: the box says what to do" box_says "Plug the device in, then press Upgrade again."
  check "no device: Escape and Enter left the window open" has_window "$main_title"
  check "no device: the box has the program's name as its title" poll 30 has_window "$box_title"

  if [[ -n $shot ]] && has_window "$box_title"; then
    # The window and the box, cut out of the screen.
    import -window root "$work/screen.png"
    eval "$(xdotool getwindowgeometry --shell "$(window "$box_title")" | sed 's/^/BOX_/')"
    eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
    right=$((BOX_X + BOX_WIDTH > MAIN_X + MAIN_WIDTH ? BOX_X + BOX_WIDTH : MAIN_X + MAIN_WIDTH))
    bottom=$((BOX_Y + BOX_HEIGHT > MAIN_Y + MAIN_HEIGHT ? BOX_Y + BOX_HEIGHT : MAIN_Y + MAIN_HEIGHT))
    mkdir -p "$(dirname "$shot")"
    convert "$work/screen.png" -crop "$((right + 8))x$((bottom + 8))+0+0" +repage "$shot"
    check "screenshot saved to $shot" test -s "$shot"
  fi
  ok_box "no device"
  close "no device"
  check "no device: exactly one message box was shown" one_box
fi

# A TARNIX_HID the program cannot use: refused as the command line refuses
# it, on standard error with status 64, and no window ever comes.
log="$work/unknown-bus.log"
TARNIX_HID=bogus WINEDEBUG=-all,+msgbox wine "$exe" </dev/null >"$log" 2>&1 &
wine_pid=$!
ended "unknown bus" 64
check "unknown bus: standard error names the setting and the value" grep -qF \
  "tarnix-upgrade: TARNIX_HID: unknown HID bus 'bogus' (use native or emulated[:OPTIONS])" "$log"
check "unknown bus: no box" no_box
check "unknown bus: no window" no_window "$main_title"

# progress_shown: somewhere down the left end of the progress bar (dialog
# units 52 across, below the caption Wine draws, about 24 pixels) a pixel
# has the bar's colour (blue); the rest of that column is never blue.
progress_shown() {
  local WIDTH HEIGHT X Y
  eval "$(xdotool getwindowgeometry --shell "$main")"
  import -window root "$work/progress.png" 2>/dev/null || return 1
  convert "$work/progress.png" -crop "1x$((HEIGHT - 24))+$((X + WIDTH * 52 / 302))+$((Y + 24))" \
    +repage -depth 8 txt:- | awk -F'[(),]' 'NR > 1 && $3 + 0 < 128 && $5 + 0 > 160 { blue = 1 }
      END { exit !blue }'
}

chooser_title='^Choose a device$'
device_line="Device: serial EMU0001 at emu-1 (Tarnix emulated device, 1209:0023)"

# An emulated device (TARNIX_HID): the whole upgrade, timer and worker's
# message included; the box names the device.
if start "emulated" "emulated:pid=0x23"; then
  press_upgrade
  check "emulated: the upgrade ends with 'Update is complete.' and the device" poll 120 \
    box_shown "Update is complete.\n\n$device_line"
  ok_box "emulated"
  close "emulated" button
  check "emulated: exactly one message box was shown" one_box
fi

# Two devices on the bench, each writing the image it received to a file of
# its own when the program ends.
firmware="$(sed -n 's/^TARNIX_FIRMWARE:[A-Z]*=//p' "$build/CMakeCache.txt")"
received="$(winepath -w "$work/received" 2>/dev/null)"
bench() {
  rm -f "$work"/received-*
  echo "emulated:serial=BENCH-A,received=$received-a;serial=BENCH-B,received=$received-b"
}
# The devices are numbered from 1 on the bus: their files end in .1 and .2.
wrote_only() {
  local written=$1 other=$2
  cmp -s "$firmware" "$work/received-$written" && [[ ! -e $work/received-$other ]]
}
wrote_nothing() { [[ -z $(ls "$work"/received-* 2>/dev/null) ]]; }

# Enter in the chooser takes the first device, selected from the start.
if start "chooser, Enter" "$(bench)"; then
  press_upgrade
  if check "chooser, Enter: Upgrade asks which device" poll 60 has_window "$chooser_title"; then
    chooser="$(window "$chooser_title")"
    if [[ -n $shot ]]; then
      import -window root "$work/screen.png"
      eval "$(xdotool getwindowgeometry --shell "$chooser" | sed 's/^/C_/')"
      convert "$work/screen.png" -crop "$((C_WIDTH))x$((C_HEIGHT))+$C_X+$C_Y" +repage \
        "${shot%.png}-chooser.png"
      check "screenshot saved to ${shot%.png}-chooser.png" test -s "${shot%.png}-chooser.png"
    fi
    keys_to "$chooser" Return
    check "chooser, Enter: the first device is written" poll 120 box_shown \
      "Update is complete.\n\nDevice: serial BENCH-A at emu-1 (Tarnix emulated device, 1209:0023)"
    ok_box "chooser, Enter"
  fi
  close "chooser, Enter" button
  check "chooser, Enter: the first device holds the image, the second nothing" \
    wrote_only a.1 b.2
fi

# Down and Enter: the second device, and only it.
if start "chooser, second" "$(bench)"; then
  press_upgrade
  if check "chooser, second: Upgrade asks which device" poll 60 has_window "$chooser_title"; then
    keys_to "$(window "$chooser_title")" Down Return
    check "chooser, second: the second device is written" poll 120 box_shown \
      "Update is complete.\n\nDevice: serial BENCH-B at emu-2 (Tarnix emulated device, 1209:0023)"
    ok_box "chooser, second"
  fi
  close "chooser, second" button
  check "chooser, second: the second device holds the image, the first nothing" \
    wrote_only b.2 a.1
fi

# Escape in the chooser: nothing is written and nothing is said.
if start "chooser, Escape" "$(bench)"; then
  press_upgrade
  if check "chooser, Escape: Upgrade asks which device" poll 60 has_window "$chooser_title"; then
    keys_to "$(window "$chooser_title")" Escape
    check "chooser, Escape: the chooser goes" poll 30 no_window "$chooser_title"
  fi
  close "chooser, Escape"
  check "chooser, Escape: no message box was shown" no_box
  check "chooser, Escape: no device received anything" wrote_nothing
fi

# window_and_box NAME: with screenshots asked for, the window and its box (the
# box moved up under the window) into SHOT-NAME.png.
window_and_box() {
  [[ -n $shot ]] && poll 30 has_window "$box_title" || return 0
  import -window root "$work/screen.png"
  eval "$(xdotool getwindowgeometry --shell "$(window "$box_title")" | sed 's/^/BOX_/')"
  eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
  convert "$work/screen.png" \( -clone 0 -crop "${MAIN_WIDTH}x${MAIN_HEIGHT}+$MAIN_X+$MAIN_Y" +repage \) \
    \( -clone 0 -crop "${BOX_WIDTH}x${BOX_HEIGHT}+$BOX_X+$BOX_Y" +repage \) -delete 0 \
    -background '#808080' -gravity northwest -splice 0x0 -append "${shot%.png}-$1.png"
  check "screenshot saved to ${shot%.png}-$1.png" test -s "${shot%.png}-$1.png"
}

# A device that stops answering: the box names the block and the attempts.
if start "failure" "emulated:drop=@10+"; then
  press_upgrade
  check "failure: the box says 'Failed to update.', the block and the attempts" poll 120 \
    box_shown "Failed to update.\n\n$device_line\nBlock 9 of 652 was not acknowledged after 5 attempts; the device did not answer. The device holds a partial image: keep it plugged in and press Upgrade again."
  window_and_box failure
  ok_box "failure"
  close "failure" button
fi

# A device the user may not open: the box says so, with the system's text.
if start "no permission" "emulated:openfail=5"; then
  press_upgrade
  check "no permission: the box says another program may hold the device" poll 60 box_starts \
    "Devices not connected.\n\n$device_line\nPresent, but another program may be using it ("
  check "no permission: the box says what to do" box_says "Close the program that uses it, then press Upgrade again."
  window_and_box permission
  ok_box "no permission"
  close "no permission" button
fi

# Closing the window while a slow emulated device is being written: the
# window asks. No lets the run finish; Yes ends it behind the closed window
# and the program ends with status 1.
question="An upgrade is under way. Close the window?"
if start "closed during a run, No" "emulated:pid=0x23,latency=20"; then
  press_upgrade
  check "closed during a run, No: the run is under way (the bar moves)" poll 60 progress_shown
  press_close
  if check "closed during a run, No: the window asks" poll 60 box_starts "$question"; then
    check "closed during a run, No: the question is on the screen" poll 30 has_window "$box_title"
    keys_to "$(window "$box_title")" n
  fi
  check "closed during a run, No: the run goes on to 'Update is complete.'" poll 120 \
    box_shown "Update is complete.\n\n$device_line"
  ok_box "closed during a run, No"
  close "closed during a run, No" button
fi
if start "closed during a run, Yes" "emulated:pid=0x23,latency=20"; then
  press_upgrade
  check "closed during a run, Yes: the run is under way (the bar moves)" poll 60 progress_shown
  press_close
  if check "closed during a run, Yes: the window asks" poll 60 box_starts "$question"; then
    check "closed during a run, Yes: the question is on the screen" poll 30 has_window "$box_title"
    keys_to "$(window "$box_title")" y
  fi
  ended "closed during a run, Yes" 1
  check "closed during a run, Yes: only the question was shown" one_box
fi

# The program's own options, answered on its redirected output, no window.
answers() {  # answers STATUS STREAM PATTERN ARGS...
  local want=$1 stream=$2 pattern=$3 out err got
  shift 3
  out="$(wine "$exe" "$@" </dev/null 2>"$work/stderr")"
  got=$?
  err="$(cat "$work/stderr")"
  [[ $stream == err ]] && out=$err
  [[ $got -eq $want ]] && grep -qE "$pattern" <<<"${out//$'\r'/}"
}
check "--help answers on standard output" answers 0 out '^Usage: tarnix-upgrade$' --help
check "--version answers on standard output" answers 0 out '^tarnix-upgrade 1\.1\.0 \(vendor 0x' -V
check "an unknown option is a usage error (64)" answers 64 err \
  "^tarnix-upgrade: unknown option '--bogus'$" --bogus

finish
