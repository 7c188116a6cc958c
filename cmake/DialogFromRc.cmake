# The main dialog's layout as C++ data, read from the Windows resource script
# (the one source of the layout) by cmake/dialog_from_rc.py at build time.
# Defines the interface target tarnix_main_dialog: link it and include
# "main_dialog.inc".
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(tarnix_dialog_dir "${CMAKE_BINARY_DIR}/generated/dialog")
set(tarnix_dialog_inc "${tarnix_dialog_dir}/main_dialog.inc")
file(MAKE_DIRECTORY "${tarnix_dialog_dir}")
add_custom_command(
  OUTPUT "${tarnix_dialog_inc}"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/dialog_from_rc.py"
          "${PROJECT_SOURCE_DIR}/res/windows/tarnix-upgrade.rc" IDD_NORVANE_DIALOG
          "${tarnix_dialog_inc}"
  DEPENDS "${PROJECT_SOURCE_DIR}/cmake/dialog_from_rc.py"
          "${PROJECT_SOURCE_DIR}/res/windows/tarnix-upgrade.rc"
  COMMENT "Reading the main dialog from the resource script"
  VERBATIM)
add_custom_target(tarnix_main_dialog_data DEPENDS "${tarnix_dialog_inc}")
add_library(tarnix_main_dialog INTERFACE)
add_dependencies(tarnix_main_dialog tarnix_main_dialog_data)
target_include_directories(tarnix_main_dialog INTERFACE "${tarnix_dialog_dir}")
