#include <cerrno>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/system_error_text.h"

namespace platform {
namespace {

// The nearest errno of a code of the core's vocabulary, for its text.
int ErrnoOf(uint32_t code) {
  switch (code) {
    case error::kInvalidFunction:
      return EINVAL;
    case error::kFileNotFound:
      return ENOENT;
    case error::kAccessDenied:
      return EACCES;
    case error::kInvalidHandle:
      return EBADF;
    case error::kNotEnoughMemory:
      return ENOMEM;
    case error::kInvalidParameter:
      return EINVAL;
    case error::kOperationAborted:
      return ECANCELED;
    case error::kIoDevice:
      return EIO;
    case error::kDeviceNotConnected:
      return ENODEV;
    case error::kTimeout:
      return ETIMEDOUT;
    default:
      return EIO;  // a general failure of the device
  }
}

}  // namespace

std::string SystemErrorText(uint32_t code) {
  const int err = ErrnoOf(code);
  return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
}

}  // namespace platform
