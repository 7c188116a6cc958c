// errno of a failed system call, in the system's error vocabulary
// (error_codes.h), and back: the nearest errno of a code, for its text.
#pragma once

#include <cstdint>

namespace platform {

uint32_t ErrorFromErrno(int err);
int ErrnoFromError(uint32_t code);

}  // namespace platform
