#!/usr/bin/env bash
# The validators of the installed data, clean: any message fails.
#   lint-data.sh man PAGE...                 groff -ww and mandoc -T lint
#   lint-data.sh desktop DESKTOP METAINFO... desktop-file-validate, appstreamcli
# Used by the tests of the build and by the package stage on the installed
# files.
set -uo pipefail
kind=$1
shift
failed=0

quiet() {  # quiet WHAT COMMAND...: passes when the command succeeds silently
  local what=$1 out
  shift
  if ! command -v "$1" >/dev/null; then
    echo "FAILED $what: $1 is missing (scripts/install-deps.sh installs it)"
    failed=1
    return
  fi
  if out=$("$@" 2>&1) && [[ -z $out ]]; then
    echo "ok     $what"
  else
    echo "FAILED $what:"
    echo "$out"
    failed=1
  fi
}

case $kind in
  man)
    for page in "$@"; do
      quiet "groff -ww $page" groff -ww -z -t -man "$page"
      quiet "mandoc -T lint $page" mandoc -T lint "$page"
    done
    ;;
  desktop)
    quiet "desktop-file-validate $1" desktop-file-validate "$1"
    shift
    for metainfo in "$@"; do
      if out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
        echo "ok     appstreamcli validate $metainfo"
      else
        echo "FAILED appstreamcli validate $metainfo:"
        echo "$out"
        failed=1
      fi
    done
    ;;
  *)
    echo "unknown kind $kind"
    exit 64
    ;;
esac
exit $failed
