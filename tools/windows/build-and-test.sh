#!/usr/bin/env bash
# The whole Windows stage on a Debian machine: install what is missing, set up
# the Wine prefix, cross-build with mingw-w64, run the unit tests under Wine
# through CTest, drive the window, run the command line, check what the
# programs import and carry, and make the installer and the zip (into dist/)
# and install, run and uninstall under Wine. Ends with "N passed, N failed";
# exits 0 only when everything passed.
#
#   tools/windows/build-and-test.sh [BUILD_DIR]     (default: build-win)
#
# TARNIX_WINE_PREFIX chooses the Wine prefix (default /var/cache/tarnix-wine);
# TARNIX_SCREENSHOT a path for a screenshot of the window (none by default).
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-win}"
here="$root/tools/windows"
started=$(date +%s)

check_tag=windows
# shellcheck source=checks.sh
source "$here/checks.sh"
finish() {
  echo "windows stage: $(($(date +%s) - started)) s"
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit $?
}

bash "$here/setup.sh" || { echo "windows: set-up failed"; failed=$((failed + 1)); finish; }

# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
tarnix_wine_stop
tarnix_wine_prepare
# The prefix is ready: the emulator need not look again for every test.
export TARNIX_WINE_PREPARED=1
trap tarnix_wine_stop EXIT

log="$(mktemp -d)"
# shellcheck source=../../scripts/compiler-cache.sh
source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja "${tarnix_cache_args[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log/configure.log" 2>&1
configured=$?
check "configure" test $configured -eq 0 || { tail -n 30 "$log/configure.log"; finish; }
cmake --build "$build" >"$log/build.log" 2>&1
built=$?
check "build" test $built -eq 0 || { grep -E "error|Error" "$log/build.log" | head -n 40; finish; }
no_warnings() { ! grep -q "warning:" "$log/build.log"; }
check "no compiler warnings" no_warnings || grep "warning:" "$log/build.log" | head -n 20

gui="$build/gui-win32/tarnix-upgrade.exe"
tests="$build/tests/tarnix_core_tests.exe"
cli="$build/cli/tarnix-upgrade-cli.exe"
programs=("$gui" "$tests")
[[ -f $cli ]] && programs+=("$cli")

# Only DLLs of the system: the compiler's run-time libraries are linked in.
system_dlls=" advapi32.dll comctl32.dll gdi32.dll hid.dll kernel32.dll msvcrt.dll ole32.dll
  oleaut32.dll setupapi.dll shell32.dll user32.dll ws2_32.dll ucrtbase.dll cfgmgr32.dll
  bcrypt.dll ntdll.dll shlwapi.dll version.dll rpcrt4.dll comdlg32.dll "
imports_system_only() {
  local dll ok=0
  while read -r dll; do
    if [[ $system_dlls != *" ${dll,,} "* && ${dll,,} != api-ms-win-* ]]; then
      echo "  $(basename "$1") imports $dll"
      ok=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
  return $ok
}
for program in "${programs[@]}"; do
  check "$(basename "$program") imports only system DLLs" imports_system_only "$program"
done

# The window program's resources, as the resource compiler reads them back.
x86_64-w64-mingw32-windres -i "$gui" -O rc -o "$log/resources.rc" 2>/dev/null
has_resource() { grep -qE "$1" "$log/resources.rc"; }
check "resource: dialog 102" has_resource '^102 DIALOGEX 0, 0, 302, 72'
check "resource: icon 128" has_resource '^128 14 /\* RT_GROUP_ICON'
check "resource: version text 129" has_resource '129,[[:space:]]*"1\.1\.0"'
check "resource: firmware BIN_TEXT" has_resource '^"BIN_TEXT" "BIN"'
check "resource: manifest" has_resource '^1 24'

# The unit tests, each run under Wine by CTest.
ctest --test-dir "$build" -j2 --timeout 180 --output-on-failure >"$log/ctest.log" 2>&1
summary="$(tr -d '\r' <"$log/ctest.log" | grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n1)"
if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
  unit_failed=${BASH_REMATCH[1]}
  unit_total=${BASH_REMATCH[2]}
  passed=$((passed + unit_total - unit_failed))
  failed=$((failed + unit_failed))
  echo "windows: unit tests under Wine: $((unit_total - unit_failed)) passed, $unit_failed failed"
  # What each failed test printed.
  [[ $unit_failed -eq 0 ]] || tr -d '\r' <"$log/ctest.log" | grep -E -A 30 "\*\*\*(Failed|Timeout|Exception)" | head -n 200
else
  echo "windows: FAILED the unit tests gave no summary"
  tail -n 40 "$log/ctest.log"
  failed=$((failed + 1))
fi

# The command line, if this build has it.
if [[ -f $cli ]]; then
  run_cli() {  # run_cli EXPECTED_STATUS PATTERN ARGS...
    local want=$1 pattern=$2 out status
    shift 2
    out="$("$here/wine-run.sh" "$cli" "$@" 2>&1)"
    status=$?
    out="${out//$'\r'/}"
    [[ $status -eq $want ]] && grep -qE "$pattern" <<<"$out"
  }
  check "cli: --version" run_cli 0 '1\.1\.0' --version
  check "cli: list finds no device of the family" run_cli 0 '' list
  # The prefix's HID bus has no device of the family: with the stand-in
  # allowed the run looks for one and finds none; without, it refuses first.
  check "cli: upgrade says Devices not connected (status 2)" run_cli 2 'Devices not connected' \
    upgrade --allow-stand-in
  if run_cli 0 'stand-in' --version; then
    check "cli: upgrade of the stand-in without leave is refused (status 65)" run_cli 65 \
      'TARNIX_FIRMWARE' upgrade
  fi
  check "cli: upgrade of an emulated device completes" run_cli 0 'Update is complete' upgrade --emulate
fi

# The window, driven as a person would.
"$here/gui-smoke-test.sh" "$build" "${TARNIX_SCREENSHOT:-}" | tee "$log/gui.log"
if [[ $(tail -n1 "$log/gui.log") =~ gui:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  echo "windows: FAILED the window test gave no summary"
  failed=$((failed + 1))
fi
# The installer and the zip, installed, run and uninstalled.
"$here/installer-test.sh" "$build" "$root/dist" | tee "$log/installer.log"
if [[ $(tail -n1 "$log/installer.log") =~ installer:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  echo "windows: FAILED the installer test gave no summary"
  failed=$((failed + 1))
fi
rm -rf "$log"
finish
