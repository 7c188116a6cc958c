// The operating system's own text for a code of the core's error vocabulary
// (error_codes.h), with its number, for the lines a user reads:
// "Permission denied (errno 13)" on Linux, the system's message and its code
// on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

std::string SystemErrorText(uint32_t code);

}  // namespace platform
