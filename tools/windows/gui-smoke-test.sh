#!/usr/bin/env bash
# Drives the Windows program under Wine on a private X server as a person
# would: the window comes up with its version in the caption, Escape and
# Enter leave it open, Upgrade with no device shows "Devices not connected.",
# the box closes with OK, the window closes with Alt+F4 and the program ends
# with status 0. Optionally saves a screenshot of the window and the box.
#
#   gui-smoke-test.sh BUILD_DIR [SCREENSHOT.png]
#
# Prints one line per check and ends with "gui: N passed, N failed"; exits 0
# only when every check passed. Waits are bounded polls (guards against a
# hang), never timing requirements.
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
box_shown() { grep -qF "MSGBOX_OnInit L\"$1\"" "$log"; }
program_ended() { ! kill -0 "$wine_pid" 2>/dev/null; }
status=255
exited_zero() { [[ $status -eq 0 ]]; }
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

# close NAME [button]: Alt+F4 on the window, or a click on the close button
# at the right end of the caption that Wine draws; the program must end with
# status 0. (A control that was disabled while it had the focus leaves Wine
# with no focus window, and then no window gets the keys; the mouse still
# works.)
close() {
  local how="Alt+F4"
  if [[ ${2:-} == button ]]; then
    how="the close button"
    local WIDTH HEIGHT X Y
    eval "$(xdotool getwindowgeometry --shell "$main")"
    xdotool mousemove --window "$main" $((WIDTH - 14)) 12 click 1
  else
    xdotool windowfocus --sync "$main"
    xdotool key alt+F4
  fi
  check "$1: $how closes the window and the program ends" poll 60 program_ended
  status=255
  if program_ended; then
    wait "$wine_pid"
    status=$?
    wine_pid=""
  fi
  check "$1: the program's exit status is 0 (got $status)" exited_zero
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

# No device: the real HID bus of the prefix, which has none of the family.
if start "no device"; then
  # Escape is IDCANCEL and Enter on the version box is IDOK: neither may end
  # the dialog. Tab moves back to Upgrade, where Enter clicks it. The keys are
  # handled in order, so once the box is up the two before it have been too.
  xdotool key Escape
  xdotool key Tab Return
  xdotool key Tab Return
  check "no device: Upgrade says 'Devices not connected.'" poll 60 box_shown "Devices not connected."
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

# A TARNIX_HID the program cannot use: a box says why, then the window comes
# up on the machine's own bus (as the Linux window does).
log="$work/unknown-bus.log"
TARNIX_HID=bogus WINEDEBUG=-all,+msgbox wine "$exe" </dev/null >"$log" 2>&1 &
wine_pid=$!
check "unknown bus: a box names the value" poll 90 box_shown \
  "unknown HID bus 'bogus' (use native or emulated[:OPTIONS])"
# The box may be logged before it is on the screen and takes keys: Enter
# until it is gone.
press_enter_on_box() {
  local box
  box="$(window "$box_title")"
  if [[ -n $box ]]; then
    xdotool windowfocus --sync "$box" 2>/dev/null
    xdotool key Return 2>/dev/null
    sleep 0.5
  fi
  no_window "$box_title"
}
check "unknown bus: the box is on the screen" poll 60 has_window "$box_title" &&
  check "unknown bus: Enter closes the box" poll 20 press_enter_on_box
if check "unknown bus: the window comes up after the box" poll 90 has_window "$main_title"; then
  main="$(window "$main_title")"
  close "unknown bus"
else
  # Nothing of this case may stay on the screen for the next one.
  kill "$wine_pid" 2>/dev/null
  wait "$wine_pid" 2>/dev/null
  wine_pid=""
fi

# An emulated device (TARNIX_HID): the whole upgrade, timer and worker's
# message included.
# click_upgrade: a mouse click on the Upgrade button. The button sits at
# dialog units 124,52 (50x14) of a 302x72 dialog; the window's X geometry
# includes the frame and caption that Wine draws (about 24 pixels above the
# client area and 4 at the bottom).
click_upgrade() {
  local WIDTH HEIGHT X Y
  eval "$(xdotool getwindowgeometry --shell "$main")"
  local x=$((WIDTH * 149 / 302))
  local y=$((HEIGHT - 4 - 13 * (HEIGHT - 28) / 72))
  xdotool mousemove --window "$main" "$x" "$y" click 1
}

# progress_shown: the left end of the progress bar (dialog units 52,39) is
# painted in the bar's colour (blue), not the empty bar's white.
progress_shown() {
  local WIDTH HEIGHT X Y colour
  eval "$(xdotool getwindowgeometry --shell "$main")"
  import -window root "$work/progress.png" 2>/dev/null || return 1
  colour="$(convert "$work/progress.png" -format \
    "%[fx:int(255*p{$((X + WIDTH * 52 / 302)),$((Y + HEIGHT - 4 - 33 * (HEIGHT - 28) / 72))}.r)] %[fx:int(255*p{$((X + WIDTH * 52 / 302)),$((Y + HEIGHT - 4 - 33 * (HEIGHT - 28) / 72))}.b)]" info:)"
  local red=${colour% *} blue=${colour#* }
  [[ $red -lt 128 && $blue -gt 160 ]]
}

if start "emulated" "emulated:pid=0x23"; then
  click_upgrade
  check "emulated: the upgrade ends with 'Update is complete.'" poll 120 box_shown "Update is complete."
  ok_box "emulated"
  close "emulated" button
  check "emulated: exactly one message box was shown" one_box
fi

# Closing the window while a slow emulated device is being written: the run
# is ended behind the closed window and the program still ends cleanly.
if start "closed during a run" "emulated:pid=0x23,latency=20"; then
  # Tab twice comes back to Upgrade and makes it the default button.
  xdotool key Tab Tab Return
  check "closed during a run: the run is under way (the bar moves)" poll 60 progress_shown
  close "closed during a run" button
  check "closed during a run: no message box was shown" no_box
fi

finish
