/*
 * Turns a portable error code into the C library's message text with the errno number appended.
 */
#include <cstring>

#include "platform/linux/errno_code.h"
#include "platform/system_error_text.h"

namespace platform {

std::string SystemErrorText(uint32_t code) {
  const int err = ErrnoFromError(code);
  return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
}

}  // namespace platform
