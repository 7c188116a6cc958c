// The system's reason for the last failure of this layer on the calling
// thread, in the error vocabulary of error_codes.h: an event or a thread that
// could not be made leaves it here, so that a caller several layers up can
// name the reason ("Too many open files", out of memory) instead of a bare
// "could not be opened". A caller that wants the reason of a sequence of
// calls clears it first; a success never clears it.
#pragma once

#include <cstdint>

namespace platform {

uint32_t LastSystemError();
void SetLastSystemError(uint32_t code);

}  // namespace platform
