#include "platform/windows/win_device_gone.h"

#include <windows.h>

#include "platform/error_codes.h"

namespace platform::windows_hid {

uint32_t WriteFailureCode(uint32_t code, bool handleWrote) {
  switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:
      return error::kDeviceNotConnected;
    case ERROR_OPERATION_ABORTED:  // the write under way was cancelled by the removal
    case ERROR_ACCESS_DENIED:      // the handle went bad under a device that left
    case ERROR_BAD_COMMAND:
    case ERROR_BROKEN_PIPE:  // a pipe's other end, where a pipe plays the device
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return handleWrote ? error::kDeviceNotConnected : code;
    default:
      return code;
  }
}

uint32_t OpenFailureCode(uint32_t code) {
  return code == ERROR_PATH_NOT_FOUND ? error::kFileNotFound : code;
}

}  // namespace platform::windows_hid
