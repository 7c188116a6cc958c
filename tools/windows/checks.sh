# Sourced by the Windows and package stages' scripts: counts checks and
# prints one line per check, prefixed with $check_tag.
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "$check_tag: ok     $what"
    passed=$((passed + 1))
  else
    echo "$check_tag: FAILED $what"
    failed=$((failed + 1))
    return 1
  fi
}
