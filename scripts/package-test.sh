#!/usr/bin/env bash
# The package stage: builds the Debian packages, lints them, installs both on
# this machine, checks what a user gets (the programs on the PATH, an
# emulated upgrade, the manual pages, the completion, the desktop entry and
# AppStream data), removes and purges them and checks that nothing of theirs
# is left. The machine is as before afterwards: the packages are purged on
# every way out. Ends with "N passed, N failed".
#   scripts/package-test.sh [OUT_DIR]     (default: dist)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/dist}
here=$top/res/linux/tests
packages=(tarnix-upgrade tarnix-upgrade-cli)   # the window's first: it depends on the other

check_tag=package
# shellcheck source=../tools/windows/checks.sh
source "$top/tools/windows/checks.sh"
finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit $?
}

# dpkg needs root; through sudo for a user.
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

installed() { dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -q 'installed'; }
if installed "${packages[@]}"; then
  echo "package: tarnix-upgrade is installed on this machine; the stage installs and purges"
  echo "package: it, so remove it first (dpkg -P ${packages[*]})"
  failed=1
  finish
fi

build_log=$(mktemp)
built() { "$top/scripts/package.sh" "$out" >"$build_log" 2>&1 || { tail -n 30 "$build_log"; return 1; }; }
check "scripts/package.sh builds the packages" built
no_warnings() { ! grep -A3 'warning:' "$build_log"; }
check "no compiler warnings in the packages' build" no_warnings
rm -f "$build_log"
debs=("$out"/tarnix-upgrade-cli_*.deb "$out"/tarnix-upgrade_*.deb)
for deb in "${debs[@]}"; do
  [[ -f $deb ]] || { echo "package: FAILED no $deb"; failed=$((failed + 1)); finish; }
done

# Errors and warnings fail; every warning kept would be named here.
lintian_clean() { lintian --fail-on error,warning "${debs[@]}"; }
check "lintian: no error and no warning" lintian_clean

# What is ours on this machine before: after the purge it must be the same.
ours() {
  find /usr /lib /etc /var/lib/dpkg/info -xdev -name '*tarnix*' 2>/dev/null | sort
}
before=$(ours)
purge() { "${sudo[@]}" dpkg -P "${packages[@]}" >/dev/null 2>&1 || true; }
trap purge EXIT

check "dpkg -i installs both packages" "${sudo[@]}" dpkg -i "${debs[@]}"

cli_path() { [[ $(command -v tarnix-upgrade-cli) == /usr/bin/tarnix-upgrade-cli ]]; }
check "tarnix-upgrade-cli is /usr/bin/tarnix-upgrade-cli" cli_path
version() { /usr/bin/tarnix-upgrade-cli --version | grep -q "$(dpkg-query -W -f='${Version}' tarnix-upgrade-cli)"; }
check "tarnix-upgrade-cli --version names the package's version" version
# The window answers --version before it needs a display.
window_version() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tarnix-upgrade --version |
    grep -q "$(dpkg-query -W -f='${Version}' tarnix-upgrade)"
}
check "tarnix-upgrade --version names the package's version, without a display" window_version
upgrade() {
  local text
  text=$(/usr/bin/tarnix-upgrade-cli upgrade --emulate 2>&1) && [[ $(tail -n1 <<<"$text") == "Update is complete." ]]
}
check "an emulated upgrade from /usr/bin completes" upgrade
station() {
  local log text
  log=$(mktemp -u)
  # The last line is standard error's; the results go to standard output,
  # whose lines may reach a shared pipe after it.
  text=$(/usr/bin/tarnix-upgrade-cli station --max 2 --log "$log" --emulate='count=2' 2>&1 >/dev/null) &&
    [[ $(tail -n1 <<<"$text") == "Station done: 2 units written: 2 complete, 0 failed." ]] &&
    [[ $(grep -c '"result":"complete"' "$log") == 2 ]]
  local status=$?
  rm -f "$log"
  return $status
}
check "an emulated station from /usr/bin writes and records two units" station
no_missing_libraries() { ! ldd /usr/bin/tarnix-upgrade /usr/bin/tarnix-upgrade-cli | grep 'not found'; }
check "the programs find every library they need" no_missing_libraries
rule() { [[ -f $(pkg-config --variable=udevdir udev)/rules.d/70-tarnix-upgrade.rules ]]; }
check "the udev rule is in udev's rules folder" rule

# The flashing station's service: there, valid, not enabled; its group made;
# its group rule beside the docs, not in a folder udev reads.
unit=$(pkg-config --variable=systemdsystemunitdir systemd)/tarnix-station.service
service_there() { [[ -f $unit ]] && grep -q '^ExecStart=/usr/bin/tarnix-upgrade-cli station ' "$unit"; }
check "the station's service is installed and runs /usr/bin/tarnix-upgrade-cli station" service_there
service_valid() { systemd-analyze verify "$unit"; }
check "systemd-analyze verify finds nothing wrong with the service" service_valid
# Its sandbox, as systemd rates what it may reach (0 nothing, 10 all): 2.0
# or less. The rating is shown either way.
exposure() {
  local rating status
  rating=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1)
  status=$?
  grep -F 'Overall exposure level' <<<"$rating" | sed 's/^[^A-Za-z]*/  /'
  return $status
}
check "systemd-analyze security rates the service's exposure 2.0 or less" exposure
not_enabled() { [[ -z $(find /etc/systemd/system -name tarnix-station.service 2>/dev/null) ]]; }
check "the station's service is not enabled" not_enabled
group_made() { getent group tarnix >/dev/null; }
check "the station's group tarnix exists" group_made
opt_in_rule() {
  grep -q 'GROUP="tarnix", MODE="0660"' /usr/share/tarnix-upgrade-cli/71-tarnix-station.rules &&
    [[ ! -e $(pkg-config --variable=udevdir udev)/rules.d/71-tarnix-station.rules ]]
}
check "the station's group rule waits, opt-in, outside udev's folder" opt_in_rule

json_doc=/usr/share/doc/tarnix-upgrade-cli/json-output.md
recording_doc=/usr/share/doc/tarnix-upgrade-cli/recording.md
json_doc_there() { cmp "$json_doc" "$top/docs/json-output.md"; }
check "the JSON output's description is $json_doc" json_doc_there
recording_doc_there() { cmp "$recording_doc" "$top/docs/recording.md"; }
check "the recordings' description is $recording_doc" recording_doc_there
for page in tarnix-upgrade-cli tarnix-upgrade; do
  check "man -w $page" man -w "$page"
done
man_pages_lint() {
  local tmp status
  tmp=$(mktemp -d)
  zcat "$(man -w tarnix-upgrade-cli)" >"$tmp/tarnix-upgrade-cli.1"
  zcat "$(man -w tarnix-upgrade)" >"$tmp/tarnix-upgrade.1"
  bash "$here/lint-data.sh" man "$tmp"/*.1
  status=$?
  rm -rf "$tmp"
  return $status
}
check "the installed manual pages are lint-clean" man_pages_lint
check "desktop-file-validate and appstreamcli validate the installed files" \
  bash "$here/lint-data.sh" desktop /usr/share/applications/com.tarnix.upgrade.desktop \
  /usr/share/metainfo/com.tarnix.upgrade.metainfo.xml \
  /usr/share/metainfo/com.tarnix.upgrade.cli.metainfo.xml
# One home page: the packages' Homepage, the AppStream url of both, and the
# window's screenshot published under it; both name their developer.
homepage() {
  local page cli=/usr/share/metainfo/com.tarnix.upgrade.cli.metainfo.xml
  local window=/usr/share/metainfo/com.tarnix.upgrade.metainfo.xml
  page=$(dpkg-query -W -f='${Homepage}' tarnix-upgrade-cli)
  [[ $page == https://* && $(dpkg-query -W -f='${Homepage}' tarnix-upgrade) == "$page" ]] &&
    [[ $(grep -c "<url type=\"homepage\">$page</url>" "$cli" "$window" | grep -c ':1$') == 2 ]] &&
    grep -qE "<image type=\"source\"[^>]*>${page}[^<]+\.png</image>" "$window" &&
    [[ $(grep -c '<name>Tarnix</name>' "$cli" "$window" | grep -c ':1$') == 2 ]]
}
check "Homepage, AppStream url, developer and screenshot agree on one https page" homepage
completion_loads() {
  bash --norc --noprofile -c 'source /usr/share/bash-completion/bash_completion &&
    __load_completion tarnix-upgrade-cli && complete -p tarnix-upgrade-cli' | grep -q _tarnix_upgrade_cli
}
check "bash-completion loads the installed completion" completion_loads
check "the installed completion completes" \
  bash "$here/completion-test.sh" /usr/bin/tarnix-upgrade-cli \
  "$(pkg-config --variable=completionsdir bash-completion)/tarnix-upgrade-cli"

# zsh's and fish's completions, where those shells look for a package's:
# zsh registers and loads it; fish completes with it.
zsh_completion=/usr/share/zsh/vendor-completions/_tarnix-upgrade-cli
fish_completion=/usr/share/fish/vendor_completions.d/tarnix-upgrade-cli.fish
zsh_loads() {
  zsh -n "$zsh_completion" &&
    zsh -fc 'autoload -Uz compinit && compinit -u -D &&
      [[ $_comps[tarnix-upgrade-cli] == _tarnix-upgrade-cli ]] && autoload +X _tarnix-upgrade-cli'
}
check "zsh registers and loads $zsh_completion" zsh_loads
fish_completes() {
  local home got
  home=$(mktemp -d)
  got=$(HOME=$home fish -c 'complete -C "tarnix-upgrade-cli list --"' | cut -f1 | sort | tr '\n' ' ')
  rm -rf "$home"
  fish -n "$fish_completion" &&
    [[ $got == "--emulate --help --json --quiet --supported --verbose " ]] ||
    { echo "  list -- offers: $got"; return 1; }
}
check "fish loads $fish_completion and offers list's options only for list --" fish_completes

# Remove, then purge: no file of ours is left after either.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'; }
none_left() {
  local deb file left=0
  for deb in "${debs[@]}"; do
    while read -r file; do
      if [[ -e $file ]]; then
        echo "  left behind: $file"
        left=1
      fi
    done < <(files_of "$deb")
  done
  [[ $left -eq 0 ]]
}
check "dpkg -r removes both packages" "${sudo[@]}" dpkg -r "${packages[@]}"
check "after dpkg -r no file of the packages is left" none_left
json_doc_gone() { [[ ! -e $json_doc && ! -e $recording_doc ]]; }
check "after dpkg -r $json_doc is gone" json_doc_gone
check "dpkg -P purges both packages" "${sudo[@]}" dpkg -P "${packages[@]}"
same_as_before() {
  local after
  after=$(ours)
  [[ $after == "$before" ]] || diff <(echo "$before") <(echo "$after")
}
check "after dpkg -P nothing of ours is left (files, folders, dpkg's records)" same_as_before
not_known() { ! installed "${packages[@]}"; }
check "dpkg knows neither package any more" not_known
group_gone() { ! getent group tarnix >/dev/null; }
check "the purge removed the station's group" group_gone
finish
