#!/usr/bin/env bash
# The bash completion, sourced into a non-interactive bash as bash-completion
# loads it, asked for the completions of a few command lines.
#   completion-test.sh PROGRAM COMPLETION_FILE
set -uo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
completion=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/firmware.bin" "$work/fw-other.bin"
printf 'x' >"$work/image.bin"
failed=0
# The machine's own devices stay out of it: none unless --emulate says so.
export TARNIX_HID=emulated:none

# complete WORD... : the completions of the last word, one a line, sorted.
complete_line() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _tarnix_upgrade_cli "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$program" "$@" | sed '/^$/d' | sort
}

expect() {  # expect "WORDS" EXPECTED... : exactly these completions
  local words=$1 got want line
  shift
  read -ra line <<<"$words"
  # A line that ends in a space completes a new, empty word.
  [[ $words == *" " ]] && line+=("")
  got=$(complete_line "${line[@]}")
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  if [[ $got == "$want" ]]; then
    echo "ok     '$words'"
  else
    echo "FAILED '$words': expected [$(echo $want)], got [$(echo $got)]"
    failed=1
  fi
}

registered=$(bash --norc --noprofile -c 'source "$1" && complete -p tarnix-upgrade-cli' _ "$completion")
if [[ $registered == "complete -F _tarnix_upgrade_cli tarnix-upgrade-cli" ]]; then
  echo "ok     complete -p: $registered"
else
  echo "FAILED complete -p: '$registered'"
  failed=1
fi

# What the program lists itself, for the cases that depend on it.
options=$("$program" --help | sed -n '/^Options:/,/^[^ ]/p' | grep -oE '(^|[ ,])--[a-z][a-z0-9-]*' |
  tr -d ' ,' | sort -u)
mapfile -t devices < <("$program" list --emulate='count=2;pid=0x24' | awk '$1 != "interface" { print $1 }')
[[ ${#devices[@]} -ge 2 ]] || { echo "FAILED: list --emulate finds ${#devices[@]} devices"; failed=1; }
quoted=()
for d in "${devices[@]}"; do quoted+=("$(printf '%q' "$d")"); done

# shellcheck disable=SC2086 # the options are split on purpose
{
  expect "up" upgrade
  expect "l" list
  expect "s" station
  expect "station --l" --log
  expect "station --o" --once-per-serial
  expect "station --log $work/fir" "$work/firmware.bin"
  expect "station --metrics $work/fir" "$work/firmware.bin"
  expect "station --max "
  expect "x"
  expect "upgrade u"
  expect "upgrade --d" --device --dry-run
  expect "upgrade --im" --image
  # Each command's own options, and none that it refuses.
  expect "list --" --emulate --help --json --quiet --supported --verbose
  expect "list -" --emulate --help --json --quiet --supported --verbose -h -j -q -v
  expect "--" --help --version
  expect "upgrade --device x --d" --dry-run
  expect "upgrade -d x --d" --dry-run
  expect "station --max 2 --m" --metrics
  expect "upgrade --emulate=count=2;pid=0x24 --device " "${quoted[@]}"
  expect "upgrade --emulate = count=2;pid=0x24 --device " "${quoted[@]}"
  expect "upgrade --device = "
  expect "upgrade --emulate=serial=A1;serial=B2 --serial " A1 B2
  expect "upgrade --emulate=serial=A1;serial=B2 --serial B" B2
  expect "upgrade --emulate=count=2,interfaces=2 --device " $(
    "$program" list --emulate=count=2,interfaces=2 | awk '{ print $1 == "interface" ? $2 : $1 }' |
      while read -r d; do printf '%q\n' "$d"; done)
  expect "upgrade --emulate=location=usb-1-4;location=usb-1-5 --port usb-1-4" usb-1-4
  expect "upgrade --image $work/fir" "$work/firmware.bin"
  expect "upgrade --image $work/f" "$work/firmware.bin" "$work/fw-other.bin"
  expect "upgrade --wait "
}

# The options offered for each command, against the program: every option
# --help lists is offered somewhere; one offered is taken by that command,
# one left out is refused by it (usage error, 64). An option the program
# does not know yet is left out of this comparison.
takes_value() { "$program" --help | grep -qE -- "(^|[ ,])$1([ =][A-Z]|\\[=)"; }
# A recording's path is the command's own: upgrade makes a file there, the
# station a folder.
value_of() {  # value_of OPTION COMMAND
  case $1 in
    --wait | --count | --max) echo 1 ;;
    --emulate) echo none ;;
    --expect-sha256) sha256sum "$work/image.bin" | cut -d' ' -f1 ;;
    --record) echo "$work/$2$1.out" ;;
    --log | --metrics) echo "$work/$1.out" ;;
    *) echo "$work/image.bin" ;;
  esac
}
companions_of() {  # companions_of OPTION COMMAND
  case $1 in
    --count) echo --all ;;
    --once-per-serial) echo "--log=$work/log.out" ;;
    --record-redact) echo "--record=$work/$2-record.out" ;;
  esac
}
run_with() {  # run_with SECONDS COMMAND OPTION: the exit status
  local argument=$3
  takes_value "$3" && argument="$3=$(value_of "$3" "$2")"
  # shellcheck disable=SC2046 # no companion or one word
  # A run that does not end on the signal is killed 10 s later (137): the
  # check reports it instead of waiting for good. The signal goes to the
  # program alone, as an operator's kill does (--foreground): sent to the
  # whole group, it also reaches the helper process a sanitizer build clones
  # for its leak check at exit, and that check then never ends.
  (cd "$work" && timeout --foreground -k 10 "$1" "$program" "$2" "$argument" $(companions_of "$3" "$2") >/dev/null 2>&1)
}
all_offered=" "
for command in list upgrade station; do
  before=$failed
  failed=0
  mapfile -t offered < <(complete_line "$command" "--")
  all_offered+="${offered[*]} "
  # Each option in a run of its own, all at once: a run that takes the
  # option may wait for devices until its time is up.
  for option in $options; do
    if [[ " ${offered[*]} " == *" $option "* ]]; then
      (run_with 2 "$command" "$option"; echo "offered $?" >"$work/status$option") &
    elif [[ $option != --help && $option != --version ]]; then
      (run_with 60 "$command" "$option"; echo "left-out $?" >"$work/status$option") &
    fi
  done
  wait
  for option in $options; do
    [[ -f $work/status$option ]] || continue
    read -r kind status <"$work/status$option"
    rm -f "$work/status$option"
    if [[ $status -eq 137 ]]; then
      echo "FAILED '$command $option' did not end when its time was up"
      failed=1
    elif [[ $kind == offered ]] && [[ $status -eq 64 || $status -ge 126 && $status -le 127 ]]; then
      echo "FAILED '$command $option' is offered but the program refuses it ($status)"
      failed=1
    elif [[ $kind == left-out && $status -ne 64 ]]; then
      echo "FAILED '$command $option' is not offered but the program takes it ($status)"
      failed=1
    fi
  done
  [[ $failed -eq 0 ]] && echo "ok     the options offered for $command are those it takes"
  [[ $before -eq 0 ]] || failed=1
done
all_offered+="$(complete_line "--" | tr '\n' ' ')"
for option in $options; do
  if [[ $all_offered != *" $option "* ]]; then
    echo "FAILED $option (in --help) is offered for no command"
    failed=1
  fi
done
exit $failed
