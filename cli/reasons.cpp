/*
 * Gives one device's run its exit status. The code is tested before the result, so a busy device
 * gives kBusy even when the result is kNotConnected.
 */
#include "reasons.h"

#include <cstring>

int ExitStatusOf(const RunOutcome& outcome, const Explanation& e) {
  if (e.code == nullptr) return exit_status::kComplete;
  if (std::strcmp(e.code, reason::kNoPermission) == 0) return exit_status::kNoPermission;
  if (std::strcmp(e.code, reason::kDeviceBusy) == 0) return exit_status::kBusy;
  if (std::strcmp(e.code, reason::kStandIn) == 0) return exit_status::kDataError;
  if (outcome.result == RunOutcome::Result::kNotConnected) return exit_status::kNotConnected;
  return exit_status::kFailed;
}
