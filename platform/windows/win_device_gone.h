// What the system's failure codes mean for a HID handle whose device may have
// gone away. Windows has no single code for it: a removed device fails the
// I/O under way with ERROR_DEVICE_NOT_CONNECTED or, where removal cancelled
// it, ERROR_OPERATION_ABORTED; once the handle has gone bad, later calls fail
// with ERROR_ACCESS_DENIED (Wine's HID stack) or ERROR_BAD_COMMAND; a pipe
// playing a device reports its other end's going as a broken or closing
// pipe. On a handle that never did any I/O the same codes mean what they say
// (a device that refuses writes is not one that went away), so a write's code
// is read in the light of whether that handle ever wrote.
//
// The result is the core's vocabulary (platform/error_codes.h): the device
// having gone is error::kDeviceNotConnected, as the Linux back end reports it.
#pragma once

#include <cstdint>

namespace platform::windows_hid {

// The code a failed write reports: `code` is GetLastError after WriteFile,
// `handleWrote` whether an earlier write on the same handle was taken.
uint32_t WriteFailureCode(uint32_t code, bool handleWrote);

// The code a failed open reports: a path that no longer leads anywhere
// (ERROR_PATH_NOT_FOUND as well as ERROR_FILE_NOT_FOUND) is the device's
// node being gone, which the core calls error::kFileNotFound.
uint32_t OpenFailureCode(uint32_t code);

}  // namespace platform::windows_hid
