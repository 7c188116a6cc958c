# Two Debian packages from one build (scripts/package.sh makes them):
#   tarnix-upgrade-cli  the command line, its manual page and completion, and
#                       the udev rule, so that a production-line machine
#                       without a desktop does not pull in Qt;
#   tarnix-upgrade      the window, its manual page, desktop entry, icons and
#                       AppStream data; depends on the first for the rule.
# Their dependencies come from dpkg-shlibdeps; the version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnix-upgrade)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TARNIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The udev rule's folder is absolute (not under the prefix): install into
# the package's root rather than into this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET tarnix-upgrade)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARNIX_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME tarnix-upgrade-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "firmware upgrade for Tarnix USB HID devices (command line)
tarnix-upgrade-cli writes the firmware it carries into the USB HID devices
of the Tarnix family: it lists the supported devices found and upgrades one
or several at once, with a progress bar, JSON output for scripts, and a
built-in emulated device to try it without hardware.
.
The package also holds the udev rule that lets the user at the seat open the
family's devices without root, bash completion, and a flashing station that
upgrades each unit as it is plugged in, with a record of every unit, as a
systemd service (not enabled) with an opt-in device rule for its group.
.
The firmware it carries is
${TARNIX_FIRMWARE_KIND}.")
# groupadd (the station's group) is in passwd, which is not essential.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/res/linux/postinst;${PROJECT_BINARY_DIR}/res/linux/prerm;${PROJECT_BINARY_DIR}/res/linux/postrm")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME tarnix-upgrade)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "tarnix-upgrade-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "firmware upgrade for Tarnix USB HID devices (window)
tarnix-upgrade is a one-window tool that writes the firmware it carries into
a USB HID device of the Tarnix family: press Upgrade, watch the progress
bar, and read whether the update is complete.
.
The device access rule comes with tarnix-upgrade-cli, the command line.
The firmware it carries is
${TARNIX_FIRMWARE_KIND}.")

include(CPack)
