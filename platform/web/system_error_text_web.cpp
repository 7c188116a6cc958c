#include "platform/error_codes.h"
#include "platform/system_error_text.h"

namespace platform {

// A page has no system texts of its own: the codes it gives (webhid_bus.cpp)
// are named here, with their number.
std::string SystemErrorText(uint32_t code) {
  const char* text = "Unknown error";
  switch (code) {
    case error::kFileNotFound: text = "No such device"; break;
    case error::kGenFailure: text = "The browser could not open the device"; break;
    case error::kNotEnoughMemory: text = "Out of memory"; break;
    case error::kInvalidParameter: text = "Invalid argument"; break;
    case error::kBusy: text = "The device is in use by another run of this page"; break;
    case error::kDeviceNotConnected: text = "The device is not connected"; break;
    case error::kTimeout: text = "The browser did not open the device in time"; break;
    default: break;
  }
  return std::string(text) + " (code " + std::to_string(code) + ")";
}

}  // namespace platform
