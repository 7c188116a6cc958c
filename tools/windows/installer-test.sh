#!/usr/bin/env bash
# The Windows downloads under Wine: makes the installer and the zip, checks
# the zip's contents, installs silently, checks the files, the Start-menu
# shortcut and the Apps & features entry, runs the command line from where
# it was installed (--version and an emulated upgrade) and by name from a new
# command prompt (the folder on the system PATH), uninstalls silently and
# checks that nothing is left behind, the PATH included.
#
#   installer-test.sh BUILD_DIR OUT_DIR
#
# Prints one line per check and ends with "installer: N passed, N failed".
set -uo pipefail

build="${1:?usage: installer-test.sh BUILD_DIR OUT_DIR}"
out="${2:?usage: installer-test.sh BUILD_DIR OUT_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
# The shortcut stays inside the prefix: no menu entries on this machine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=};winemenubuilder.exe=d"
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
check_tag=installer
# shellcheck source=checks.sh
source "$here/checks.sh"
finish() {
  echo "installer: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit $?
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
setup="$out/tarnix-upgrade-$version-setup.exe"
zip="$out/tarnix-upgrade-$version-windows-x64.zip"
check "make-installer.sh makes the installer and the zip" "$here/make-installer.sh" "$build" "$out" ||
  finish

zip_holds_the_programs() {
  local want got
  want="$(printf "tarnix-upgrade-$version/%s\n" README.txt tarnix-upgrade-cli.exe \
    tarnix-upgrade.exe | sort)"
  got="$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
  [[ $got == "$want" ]] || { echo "  the zip holds: $got"; return 1; }
  local readme
  readme="$(unzip -p "$zip" "tarnix-upgrade-$version/README.txt")"
  [[ $readme == *tarnix-upgrade-cli.exe* ]]
}
check "the zip holds the two programs and README.txt" zip_holds_the_programs

drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Tarnix Upgrade"
windows_folder='C:\Program Files\Tarnix Upgrade'
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarnix Firmware Upgrade.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarnixUpgrade'
# Everything in the prefix's drive but the scratch folders, and this
# machine's menu entries that Wine makes.
files() {
  find "$drive" -path "$drive/windows/temp" -prune -o -path "$drive/users/*/Temp" -prune -o \
    -print 2>/dev/null | sort
  find "$HOME/.local/share/applications" "$HOME/.local/share/icons" -iname '*tarnix*' \
    2>/dev/null | sort
}
registry_value() { "$here/wine-run.sh" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r'; }
key_exists() { "$here/wine-run.sh" reg query "$key" >/dev/null 2>&1; }

if [[ -e $folder ]] || key_exists; then
  echo "installer: FAILED the prefix has an installation already; remove $folder and $key"
  failed=$((failed + 1))
  finish
fi
before="$(files)"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() {
  "$here/wine-run.sh" reg query "$environment" /v Path 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *Path *REG_[A-Z_]*SZ *//p'
}
path_before="$(system_path)"
# A new command prompt, in no folder of ours, runs the command line by name.
by_name() { "$here/wine-run.sh" cmd /c "tarnix-upgrade-cli --version" 2>&1 | tr -d '\r'; }
not_by_name() { ! by_name | grep -q "tarnix-upgrade-cli ${version//./\\.}"; }
check "before: a command prompt does not find tarnix-upgrade-cli" not_by_name

check "the installer installs silently (/S)" "$here/wine-run.sh" "$setup" /S
for file in tarnix-upgrade.exe tarnix-upgrade-cli.exe README.txt uninstall.exe; do
  check "installed: Program Files\\Tarnix Upgrade\\$file" test -f "$folder/$file"
done
check "installed: the Start-menu shortcut to the window" test -f "$shortcut"
registered() {
  registry_value DisplayVersion | grep -q "REG_SZ *$version\$" &&
    registry_value QuietUninstallString | grep -qF 'uninstall.exe" /S'
}
check "installed: the Apps & features entry, version $version, with a quiet uninstall" registered

run_installed() {  # run_installed EXPECTED_STATUS PATTERN ARGS...
  local want=$1 pattern=$2 text status
  shift 2
  text="$("$here/wine-run.sh" "$windows_folder\\tarnix-upgrade-cli.exe" "$@" 2>&1)"
  status=$?
  text="${text//$'\r'/}"
  [[ $status -eq $want ]] && grep -qE "$pattern" <<<"$text" ||
    { echo "  status $status: $(tail -n2 <<<"$text")"; return 1; }
}
check "the installed tarnix-upgrade-cli.exe --version says $version" \
  run_installed 0 "tarnix-upgrade-cli ${version//./\\.}" --version
check "the installed tarnix-upgrade-cli.exe upgrades an emulated device" \
  run_installed 0 '^Update is complete\.$' upgrade --emulate
on_path_once() {
  local path
  path="$(system_path)"
  [[ $path == "$path_before;$windows_folder" ]] || { echo "  PATH: $path"; return 1; }
}
check "installed: the folder is at the end of the system PATH, once" on_path_once
runs_by_name() { by_name | grep -q "tarnix-upgrade-cli ${version//./\\.}"; }
check "a new command prompt runs tarnix-upgrade-cli by name" runs_by_name

# The uninstaller copies itself out of the folder and goes on from there:
# its first process ends before the removal is done.
gone() {
  for ((i = 0; i < 600; i++)); do
    [[ ! -e $folder ]] && ! key_exists && return 0
    sleep 0.1
  done
  return 1
}
check "the uninstaller runs silently (/S)" "$here/wine-run.sh" "$windows_folder\\uninstall.exe" /S
check "uninstalled: the folder and the Apps & features entry are gone" gone
check "uninstalled: the Start-menu shortcut is gone" test ! -e "$shortcut"
path_as_before() {
  local path
  path="$(system_path)"
  [[ $path == "$path_before" ]] || { echo "  PATH: $path"; return 1; }
}
check "uninstalled: the system PATH is as before" path_as_before
same_as_before() {
  local after
  after="$(files)"
  [[ $after == "$before" ]] || { diff <(echo "$before") <(echo "$after") | head -n 20; return 1; }
}
check "uninstalled: nothing is left behind in the prefix or on this machine" same_as_before
# The uninstaller's running copy cannot delete itself: it leaves its scratch
# folder in the user's Temp for Windows to delete at the next start.
session='HKLM\System\CurrentControlSet\Control\Session Manager'
scratch_scheduled() {
  "$here/wine-run.sh" reg query "$session" /v PendingFileRenameOperations | grep -q '~nsu'
}
check "uninstalled: the uninstaller's scratch copy is to be deleted at the next start" \
  scratch_scheduled
# That start, here: Wine carries out the pending deletions.
"$here/wine-run.sh" wineboot -r >/dev/null 2>&1
rm -rf "$drive"/users/*/Temp/~nsu*.tmp
finish
