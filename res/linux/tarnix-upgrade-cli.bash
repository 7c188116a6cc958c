# bash completion for tarnix-upgrade-cli.
# Commands and options are read from the program's own --help, so they are
# always those of the installed version; device paths come from its `list`
# (with the --emulate option already on the line, if any); --image, --log
# and --metrics take a file name.

_tarnix_upgrade_cli() {
  local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # With '=' in COMP_WORDBREAKS, "--device=/dev/h" arrives as three words.
  if [[ $cur == "=" ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()

  local help
  help=$("$program" --help 2>/dev/null) || return 0

  case $prev in
    --device | -d | --serial | --port)
      local emulate="" word i line value
      for word in "${COMP_WORDS[@]}"; do
        [[ $word == --emulate* ]] && emulate=$word
      done
      # "--emulate" "=" "OPTIONS" split apart: put them together again.
      for ((i = 0; i + 2 < ${#COMP_WORDS[@]}; i++)); do
        if [[ ${COMP_WORDS[i]} == --emulate && ${COMP_WORDS[i + 1]} == "=" ]]; then
          emulate="--emulate=${COMP_WORDS[i + 2]}"
        fi
      done
      # list: "PATH  VID:PID  serial=S  location=L  name=N" per device, and
      # "    interface PATH" for each further interface of it.
      while IFS= read -r line; do
        value=""
        case $prev in
          --device | -d)
            read -r word value _ <<<"$line"
            [[ $word == interface ]] || value=$word
            ;;
          --serial) [[ $line =~ (^|[[:space:]])serial=([^[:space:]]+) ]] && value=${BASH_REMATCH[2]} ;;
          --port) [[ $line =~ (^|[[:space:]])location=([^[:space:]]+) ]] && value=${BASH_REMATCH[2]} ;;
        esac
        [[ -n $value && $value == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$value")")
      done < <("$program" list ${emulate:+"$emulate"} 2>/dev/null)
      return 0
      ;;
    --image | -i | --log | --metrics)
      compopt -o filenames 2>/dev/null
      if declare -F _filedir >/dev/null; then
        _filedir
      else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      return 0
      ;;
    --wait | -w | --count | --max)
      return 0
      ;;
  esac

  if [[ $cur == -* ]]; then
    # Each option entry of --help: its names before the description, any
    # value placeholder ("PATH", "[=OPTIONS]") left out.
    local options
    options=$(sed -n '/^Options:/,/^[^ ]/p' <<<"$help" |
      sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/  .*//; s/\[=[^]]*\]//g; s/ [A-Z][A-Z]*//g; s/,/ /g')
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi

  # A command, unless the line has one already.
  local commands word
  commands=$(sed -n '/^Commands:/,/^[^ ]/p' <<<"$help" | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | tr '\n' ' ')
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    [[ " $commands " == *" $word "* ]] && return 0
  done
  mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  return 0
}
complete -F _tarnix_upgrade_cli tarnix-upgrade-cli
