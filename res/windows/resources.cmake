# The Windows program's resources, compiled once by windres into one object
# that the program and the test program both link: the dialog, icon, version
# text, manifest and the firmware image (resource BIN_TEXT of type "bin").
#
# Defines the interface target tarnix_win_resources.
set(tarnix_rc_dir "${CMAKE_CURRENT_LIST_DIR}")
set(tarnix_rc_gen "${CMAKE_CURRENT_BINARY_DIR}/generated/windows")
file(MAKE_DIRECTORY "${tarnix_rc_gen}")
file(CONFIGURE OUTPUT "${tarnix_rc_gen}/tarnix-upgrade-build.rh"
  CONTENT "#define TARNIX_FIRMWARE_FILE \"${TARNIX_FIRMWARE}\"\n#define TARNIX_VERSION_TEXT \"${PROJECT_VERSION}\"\n"
  @ONLY)
set(tarnix_rc_object "${tarnix_rc_gen}/tarnix-upgrade-rc.obj")
add_custom_command(
  OUTPUT "${tarnix_rc_object}"
  COMMAND "${CMAKE_RC_COMPILER}" --input-format=rc --output-format=coff
          -I "${tarnix_rc_gen}" -I "${tarnix_rc_dir}" -I "${tarnix_rc_dir}/.."
          -i "${tarnix_rc_dir}/tarnix-upgrade.rc" -o "${tarnix_rc_object}"
  DEPENDS "${tarnix_rc_dir}/tarnix-upgrade.rc" "${tarnix_rc_dir}/../resource_ids.h"
          "${tarnix_rc_dir}/tarnix-upgrade.manifest" "${tarnix_rc_dir}/tarnix-upgrade.ico"
          "${tarnix_rc_gen}/tarnix-upgrade-build.rh" "${TARNIX_FIRMWARE}"
  COMMENT "Compiling the Windows resources"
  VERBATIM)
add_custom_target(tarnix_win_resources_object DEPENDS "${tarnix_rc_object}")
add_library(tarnix_win_resources INTERFACE)
add_dependencies(tarnix_win_resources tarnix_win_resources_object)
target_link_libraries(tarnix_win_resources INTERFACE "${tarnix_rc_object}")
target_include_directories(tarnix_win_resources INTERFACE "${tarnix_rc_dir}/..")
