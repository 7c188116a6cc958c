# The command line's commands and the options each accepts, as the argument
# parser takes them (cli/arguments.cpp: its usage errors say which option
# goes with which command). The bash, zsh and fish completions are made
# from this one table; the completion test checks it against --help and
# against the parser's refusals.
#
# Commands: NAME|DESCRIPTION
set(TARNIX_CLI_COMMANDS
    "list|List the supported devices present"
    "upgrade|Upgrade one device, or every one with --all"
    "station|Upgrade each unit as it is plugged in, until stopped")
# Options: LONG|SHORT|VALUE|CONTEXTS|DESCRIPTION
#   VALUE: empty (a flag), device, serial, port (values that list shows),
#          file, number, hex, or emulate (optional, glued on with "=").
#   CONTEXTS: the commands that take it; "none" is the line without one.
# Descriptions hold no quote, colon, bracket or semicolon (the shells'
# syntax).
set(TARNIX_CLI_OPTIONS
    "--device|d|device|upgrade|The device with this interface path"
    "--serial||serial|upgrade station|The device, or the units, with this serial number"
    "--port||port|upgrade station|The device, or the units, at this location"
    "--all|a||upgrade|Every supported device present"
    "--count||number|upgrade|Exactly N devices, with --all"
    "--wait|w|number|upgrade|Wait up to SECONDS for the devices"
    "--image|i|file|upgrade station|Send FILE instead of the built-in firmware"
    "--expect-sha256||hex|upgrade station|Refuse an image with another SHA-256"
    "--allow-stand-in|||upgrade station|Write the stand-in image to a real device"
    "--dry-run|||upgrade|Check everything and send nothing"
    "--log||file|station|Append one JSON line per unit to FILE"
    "--once-per-serial|||station|Refuse a serial number the log holds as complete"
    "--max||number|station|Stop once N units have been written"
    "--metrics||file|station|Keep counters in FILE for node_exporter"
    "--supported|||list|The product IDs and names of the family"
    "--record||file|upgrade station|Record every report sent and received to FILE"
    "--record-redact|||upgrade station|Zeros for the image in the recording"
    "--json|j||list upgrade station|One JSON object a line"
    "--verbose|v||list upgrade station|Log every report sent and received"
    "--quiet|q||list upgrade station|Print only the last line and faults"
    "--emulate||emulate|list upgrade station|Emulated devices instead of hardware"
    "--help|h||none list upgrade station|The help text"
    "--version|V||none|Version, vendor ID and firmware")

set(tarnix_contexts none list upgrade station)
set(tarnix_value_kinds device serial port file number hex)

# bash: the options of each context, and the options of each kind of value
# as case patterns ("--device | -d").
set(TARNIX_BASH_OPTIONS "")
set(TARNIX_BASH_COMMANDS "")
foreach(row IN LISTS TARNIX_CLI_COMMANDS)
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 name)
  string(APPEND TARNIX_BASH_COMMANDS " ${name}")
endforeach()
string(STRIP "${TARNIX_BASH_COMMANDS}" TARNIX_BASH_COMMANDS)
foreach(context IN LISTS tarnix_contexts)
  set(tarnix_names_${context} "")
endforeach()
foreach(kind IN LISTS tarnix_value_kinds)
  set(tarnix_case_${kind} "")
endforeach()

# zsh: one _arguments entry per option, per context; fish: one complete line
# per option.
foreach(context IN LISTS tarnix_contexts)
  set(tarnix_zsh_${context} "")
endforeach()
set(TARNIX_FISH_OPTIONS "")

foreach(row IN LISTS TARNIX_CLI_OPTIONS)
  string(REPLACE "|" ";" f "${row}")
  list(LENGTH f n)
  if(NOT n EQUAL 5)
    message(FATAL_ERROR "completion.cmake: a row needs five fields: ${row}")
  endif()
  list(GET f 0 long)
  list(GET f 1 short)
  list(GET f 2 value)
  list(GET f 3 contexts)
  list(GET f 4 description)
  string(REPLACE " " ";" contexts "${contexts}")
  string(REGEX REPLACE "^--" "" bare "${long}")

  # bash: "--device/-d", the names of one option.
  set(names "${long}")
  set(pattern "${long}")
  if(short)
    string(APPEND names "/-${short}")
    string(APPEND pattern " | -${short}")
  endif()
  if(value AND NOT value STREQUAL "emulate")
    if(tarnix_case_${value})
      string(APPEND tarnix_case_${value} " | ")
    endif()
    string(APPEND tarnix_case_${value} "${pattern}")
  endif()

  # zsh's value part of the entry.
  if(value STREQUAL "device" OR value STREQUAL "serial" OR value STREQUAL "port")
    set(zvalue ":${value}:_tarnix_upgrade_cli_listed ${value}")
  elseif(value STREQUAL "file")
    set(zvalue ":file:_files")
  elseif(value STREQUAL "number")
    set(zvalue ":number: ")
  elseif(value STREQUAL "hex")
    set(zvalue ":SHA-256 in hexadecimal: ")
  elseif(value STREQUAL "emulate")
    set(zvalue "::emulator options: ")
  else()
    set(zvalue "")
  endif()
  if(value STREQUAL "emulate")
    set(zlong "${long}=-")
  elseif(value)
    set(zlong "${long}=")
  else()
    set(zlong "${long}")
  endif()
  if(short)
    set(zshort "-${short}")
    if(value)
      string(APPEND zshort "+")
    endif()
    set(zspec "'(-${short} ${long})'{${zshort},${zlong}}'[${description}]${zvalue}'")
  else()
    set(zspec "'${zlong}[${description}]${zvalue}'")
  endif()

  # fish: the condition of each context.
  if(value STREQUAL "file")
    set(fvalue " -r -F")
  elseif(value STREQUAL "device" OR value STREQUAL "serial" OR value STREQUAL "port")
    set(fvalue " -x -a '(__tarnix_upgrade_cli_listed ${value})'")
  elseif(value STREQUAL "emulate")
    set(fvalue "")
  elseif(value)
    set(fvalue " -x")
  else()
    set(fvalue "")
  endif()
  set(fshort "")
  if(short)
    set(fshort " -s ${short}")
  endif()

  foreach(context IN LISTS contexts)
    if(NOT context IN_LIST tarnix_contexts)
      message(FATAL_ERROR "completion.cmake: unknown context ${context} in ${row}")
    endif()
    string(APPEND tarnix_names_${context} " ${names}")
    string(APPEND tarnix_zsh_${context} "      ${zspec} \\\n")
    if(context STREQUAL "none")
      set(condition "__fish_use_subcommand")
    else()
      set(condition "__fish_seen_subcommand_from ${context}")
    endif()
    string(APPEND TARNIX_FISH_OPTIONS
           "complete -c tarnix-upgrade-cli -n '${condition}' -l ${bare}${fshort}${fvalue} -d '${description}'\n")
  endforeach()
endforeach()

foreach(context IN LISTS tarnix_contexts)
  string(STRIP "${tarnix_names_${context}}" names)
  string(APPEND TARNIX_BASH_OPTIONS "    ${context}) options=\"${names}\" ;;\n")
endforeach()
string(REGEX REPLACE "\n$" "" TARNIX_BASH_OPTIONS "${TARNIX_BASH_OPTIONS}")
foreach(kind IN LISTS tarnix_value_kinds)
  if(NOT tarnix_case_${kind})
    set(tarnix_case_${kind} "--no-option-takes-${kind}")
  endif()
  set(TARNIX_BASH_CASE_${kind} "${tarnix_case_${kind}}")
endforeach()

# zsh: the commands for _describe, and each command's _arguments.
set(TARNIX_ZSH_COMMANDS "")
set(TARNIX_FISH_COMMANDS "")
foreach(row IN LISTS TARNIX_CLI_COMMANDS)
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 name)
  list(GET f 1 description)
  string(APPEND TARNIX_ZSH_COMMANDS "    '${name}:${description}'\n")
  string(APPEND TARNIX_FISH_COMMANDS
         "complete -c tarnix-upgrade-cli -n __fish_use_subcommand -a ${name} -d '${description}'\n")
endforeach()
string(REGEX REPLACE "\n$" "" TARNIX_ZSH_COMMANDS "${TARNIX_ZSH_COMMANDS}")
string(REGEX REPLACE "\n$" "" TARNIX_FISH_COMMANDS "${TARNIX_FISH_COMMANDS}")
string(REGEX REPLACE "\n$" "" TARNIX_FISH_OPTIONS "${TARNIX_FISH_OPTIONS}")
set(TARNIX_ZSH_NONE "${tarnix_zsh_none}")
set(TARNIX_ZSH_ARGUMENTS "")
foreach(context list upgrade station)
  string(APPEND TARNIX_ZSH_ARGUMENTS "    ${context})\n      _arguments -s -S \\\n${tarnix_zsh_${context}}      && ret=0\n      ;;\n")
endforeach()
string(REGEX REPLACE "\n$" "" TARNIX_ZSH_ARGUMENTS "${TARNIX_ZSH_ARGUMENTS}")

set(out "${CMAKE_CURRENT_BINARY_DIR}")
configure_file(tarnix-upgrade-cli.bash.in "${out}/tarnix-upgrade-cli.bash" @ONLY)
configure_file(tarnix-upgrade-cli.zsh.in "${out}/_tarnix-upgrade-cli" @ONLY)
configure_file(tarnix-upgrade-cli.fish.in "${out}/tarnix-upgrade-cli.fish" @ONLY)
