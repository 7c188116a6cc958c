/*
 * Translates between errno values and the shared error codes with two switches. Several errno
 * values fold into one code, so a round trip can change the value: ENXIO becomes
 * kDeviceNotConnected, which comes back as ENODEV. Neither direction reports an unknown input;
 * each falls back to a general failure.
 */
#include "platform/linux/errno_code.h"

#include <cerrno>

#include "platform/error_codes.h"

namespace platform {

uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
    case EPIPE:
      return error::kDeviceNotConnected;
    case ENOENT:
      return error::kFileNotFound;
    case EACCES:
    case EPERM:
      return error::kAccessDenied;
    // EINVAL becomes kInvalidFunction here, not kInvalidParameter, though ErrnoFromError turns
    // both codes into EINVAL.
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      return error::kInvalidFunction;
    case ENOMEM:
      return error::kNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return error::kTooManyOpenFiles;
    case EBUSY:
      return error::kBusy;
    case ETIMEDOUT:
      return error::kTimeout;
    case EIO:
      return error::kIoDevice;
    case EBADF:
      return error::kInvalidHandle;
    // An errno of 0 also lands here, so call this only after a failure.
    default:
      return error::kGenFailure;
  }
}

int ErrnoFromError(uint32_t code) {
  switch (code) {
    case error::kInvalidFunction:
      return EINVAL;
    case error::kFileNotFound:
      return ENOENT;
    case error::kTooManyOpenFiles:
      return EMFILE;
    case error::kAccessDenied:
      return EACCES;
    case error::kInvalidHandle:
      return EBADF;
    case error::kNotEnoughMemory:
      return ENOMEM;
    case error::kInvalidParameter:
      return EINVAL;
    case error::kBusy:
      return EBUSY;
    case error::kOperationAborted:
      return ECANCELED;
    case error::kIoDevice:
      return EIO;
    case error::kDeviceNotConnected:
      return ENODEV;
    case error::kTimeout:
      return ETIMEDOUT;
    // Also reached by kSuccess and kIoPending: the result is never 0.
    default:
      return EIO;  // a general failure of the device
  }
}

}  // namespace platform
