/*
 * Holds one code per thread, 0 at first, so threads never mix reasons.
 */
#include "platform/last_error.h"

namespace platform {
namespace {

thread_local uint32_t t_lastError = 0;

}  // namespace

uint32_t LastSystemError() { return t_lastError; }

void SetLastSystemError(uint32_t code) { t_lastError = code; }

}  // namespace platform
