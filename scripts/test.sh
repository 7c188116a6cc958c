#!/usr/bin/env bash
# Builds and runs every test stage: the unit and front-end tests in a plain,
# an AddressSanitizer+UndefinedBehaviorSanitizer and a ThreadSanitizer build,
# the real Linux HID stack in a VM, the Windows program under Wine (on its own
# and on the VM's real HID stack), and the fuzzers for a short while, and the
# Debian packages installed and removed on this machine, and the page
# (WebAssembly over WebHID) in headless Chromium in the VM. Installs what each
# stage needs.
# Usage: scripts/test.sh [STAGE...]   stages: plain asan tsan vm windows winvm fuzz package web
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(plain asan tsan vm windows winvm fuzz package web)
export CTEST_OUTPUT_ON_FAILURE=1
export QT_QPA_PLATFORM=offscreen

"$top/scripts/install-deps.sh" || exit 1
# Every build compiles through ccache when it is installed (install-deps.sh
# installs it): a run compiles only what changed since the last one.
source "$top/scripts/compiler-cache.sh"

passed=0
failed=0
failures=()
times=()
stage() {  # name command...
  local name=$1
  shift
  local start=$SECONDS
  echo "=== stage $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "=== stage $name passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== stage $name FAILED ($((SECONDS - start)) s)"
  fi
  times+=("$name $((SECONDS - start)) s")
}

unit="$top/scripts/unit-build.sh"

# The builds that stages share. build-test has the plain stage's flags: the
# VM stages run its command line. build-win is the Windows stage's cross
# build: winvm runs its programs. A stage builds the targets it runs, in the
# build as it is (after the stage that made it: nothing to do), or configured
# as that stage would when it is missing (the stage run alone).
plain_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
windows_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake")
built() {  # DIR CONFIGURE_ARGS... -- TARGET...
  local dir=$1 args=()
  shift
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$top" -B "$dir" -G Ninja "${tarnix_cache_args[@]}" "${args[@]}" >/dev/null || return 1
  fi
  cmake --build "$dir" --target "$@" >/dev/null
}
linux_built() { built "$top/build-test" "${plain_args[@]}" -- "$@"; }
windows_built() { built "$top/build-win" "${windows_args[@]}" -- "$@"; }

# The command line on the real kernel's HID stacks in the VM guest.
vm_stage() {
  linux_built tarnix-upgrade-cli && bash "$top/tests/vm/run-tests.sh" "$top/build-test"
}

# The Windows programs under Wine in the VM guest, on the real kernel's HID
# stack: the cross build's two programs, and the Linux command line for the
# per-report figure beside them.
winvm_stage() {
  bash "$top/tools/windows/setup.sh" >/dev/null &&
    windows_built tarnix-upgrade-cli tarnix-upgrade && linux_built tarnix-upgrade-cli &&
    bash "$top/tests/vm/run-windows-tests.sh" "$top/build-win" "$top/build-test"
}

# The page in headless Chromium in the VM guest, on the real kernel's HID
# stack: builds the page (build-web/), and times the Linux command line
# beside it when build-test is configured (the figure only; not configured
# for it).
web_stage() {
  "$top/scripts/web-build.sh" "$top/build-web" >/dev/null || return 1
  local linux=()
  if [ -f "$top/build-test/build.ninja" ] && linux_built tarnix-upgrade-cli; then
    linux=("$top/build-test")
  fi
  bash "$top/tests/vm/run-web-tests.sh" "$top/build-web" "${linux[@]}"
}

# Each stage in turn; a new one gets a line here and, when it runs the
# programs of build-test or build-win, builds them with linux_built or
# windows_built as vm_stage and winvm_stage do.
for s in "${stages[@]}"; do
  case "$s" in
    plain) stage plain "$unit" "$top/build-test" "${plain_args[@]}" ;;
    asan)
      # Built for another vendor ID than the default: a test that takes the
      # default one for granted fails here.
      stage asan env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$unit" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTARNIX_SANITIZE=address,undefined \
        -DTARNIX_VENDOR_ID=0xF055
      ;;
    tsan)
      stage tsan env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        "$unit" "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DTARNIX_SANITIZE=thread
      ;;
    vm) stage vm vm_stage ;;
    windows) stage windows bash "$top/tools/windows/build-and-test.sh" "$top/build-win" ;;
    winvm) stage winvm winvm_stage ;;
    fuzz) stage fuzz bash "$top/fuzz/run-fuzzers.sh" "$top/build-fuzz" "${TARNIX_FUZZ_SECONDS:-20}" ;;
    package) stage package "$top/scripts/package-test.sh" "$top/dist" ;;
    web) stage web web_stage ;;
    *) echo "unknown stage $s"; failed=$((failed + 1)); failures+=("$s") ;;
  esac
done

echo "stage times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'); all $SECONDS s"
[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
