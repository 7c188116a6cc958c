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

passed=0
failed=0
failures=()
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
}

unit="$top/scripts/unit-build.sh"

# The Windows programs under Wine in the VM guest, on the real kernel's HID
# stack: the cross build's two programs, and the Linux command line for the
# per-report figure beside them. Configures either build when it is missing.
winvm_stage() {
  bash "$top/tools/windows/setup.sh" >/dev/null || return 1
  if [ ! -f "$top/build-win/build.ninja" ]; then
    cmake -S "$top" -B "$top/build-win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" >/dev/null || return 1
  fi
  if [ ! -f "$top/build-test/build.ninja" ]; then
    cmake -S "$top" -B "$top/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  fi
  cmake --build "$top/build-win" --target tarnix-upgrade-cli tarnix-upgrade >/dev/null &&
    cmake --build "$top/build-test" --target tarnix-upgrade-cli >/dev/null &&
    bash "$top/tests/vm/run-windows-tests.sh" "$top/build-win" "$top/build-test"
}

# The page in headless Chromium in the VM guest, on the real kernel's HID
# stack: builds the page (build-web/), and times the Linux command line
# beside it when a Linux build is configured.
web_stage() {
  "$top/scripts/web-build.sh" "$top/build-web" >/dev/null || return 1
  local linux=()
  if [ -f "$top/build-test/build.ninja" ] &&
    cmake --build "$top/build-test" --target tarnix-upgrade-cli >/dev/null; then
    linux=("$top/build-test")
  fi
  bash "$top/tests/vm/run-web-tests.sh" "$top/build-web" "${linux[@]}"
}

for s in "${stages[@]}"; do
  case "$s" in
    plain) stage plain "$unit" "$top/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan)
      stage asan env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$unit" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTARNIX_SANITIZE=address,undefined
      ;;
    tsan)
      stage tsan env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        "$unit" "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DTARNIX_SANITIZE=thread
      ;;
    vm)
      if [ -f "$top/tests/vm/run-tests.sh" ]; then
        stage vm bash -c "cmake --build '$top/build-test' --target tarnix-upgrade-cli >/dev/null && bash '$top/tests/vm/run-tests.sh' '$top/build-test'"
      fi
      ;;
    windows)
      if [ -f "$top/tools/windows/build-and-test.sh" ]; then
        stage windows bash "$top/tools/windows/build-and-test.sh"
      fi
      ;;
    winvm) stage winvm winvm_stage ;;
    fuzz)
      if [ -f "$top/fuzz/run-fuzzers.sh" ]; then
        stage fuzz bash "$top/fuzz/run-fuzzers.sh" "$top/build-fuzz" "${TARNIX_FUZZ_SECONDS:-20}"
      fi
      ;;
    package) stage package "$top/scripts/package-test.sh" "$top/dist" ;;
    web) stage web web_stage ;;
    *) echo "unknown stage $s"; failed=$((failed + 1)); failures+=("$s") ;;
  esac
done

[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
