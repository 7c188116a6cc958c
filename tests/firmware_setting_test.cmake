# The build refuses a firmware file that is missing, empty or too large, with
# a message that says which. Run as: cmake -DSOURCE=... -DWORK=... -P this-file
set(cases missing empty big)
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/empty.bin" "")
string(REPEAT "0123456789abcdef" 4096 chunk)  # 65,536 bytes
file(WRITE "${WORK}/big.bin" "${chunk}x")
set(missing_file "${WORK}/missing.bin")
set(missing_text "no such file")
set(empty_file "${WORK}/empty.bin")
set(empty_text "the file is empty")
set(big_file "${WORK}/big.bin")
set(big_text "65537 bytes; the device takes at most 65536")
# One build folder for the three: the compilers are looked at once, and each
# case fails at the firmware check after them.
foreach(case IN LISTS cases)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build" -G Ninja
            -DTARNIX_FIRMWARE=${${case}_file} -DTARNIX_BUILD_TESTS=OFF -DTARNIX_BUILD_GUI=OFF
            -DTARNIX_BUILD_BENCH=OFF
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${case}: the build accepted ${${case}_file}")
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " err "${err}")  # CMake wraps long messages
  string(FIND "${err}" "${${case}_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${case}: no clear message; got:\n${err}")
  endif()
endforeach()
