# The dialogs' layouts as C++ data, read from the Windows resource script
# (the one source of the layouts) by cmake/dialog_from_rc.py at build time:
# the main window (main_dialog.inc) and the device chooser
# (chooser_dialog.inc). Defines the interface target tarnix_main_dialog: link
# it and include either file.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(tarnix_dialog_dir "${CMAKE_BINARY_DIR}/generated/dialog")
file(MAKE_DIRECTORY "${tarnix_dialog_dir}")
set(tarnix_dialog_files)
foreach(pair "IDD_NORVANE_DIALOG=main_dialog" "IDD_CHOOSE_DEVICE=chooser_dialog")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 dialog_name)
  list(GET pair 1 file_name)
  set(inc "${tarnix_dialog_dir}/${file_name}.inc")
  add_custom_command(
    OUTPUT "${inc}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/dialog_from_rc.py"
            "${PROJECT_SOURCE_DIR}/res/windows/tarnix-upgrade.rc" ${dialog_name} "${inc}"
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/dialog_from_rc.py"
            "${PROJECT_SOURCE_DIR}/res/windows/tarnix-upgrade.rc"
    COMMENT "Reading ${dialog_name} from the resource script"
    VERBATIM)
  list(APPEND tarnix_dialog_files "${inc}")
endforeach()
add_custom_target(tarnix_main_dialog_data DEPENDS ${tarnix_dialog_files})
add_library(tarnix_main_dialog INTERFACE)
add_dependencies(tarnix_main_dialog tarnix_main_dialog_data)
target_include_directories(tarnix_main_dialog INTERFACE "${tarnix_dialog_dir}")
