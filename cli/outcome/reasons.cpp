/*
 * Turns a reason into its code and exit status, and a run's code back into a reason. The lookups
 * in both directions scan the same table from the top, so where two rows share a code, their order
 * decides which reason that code gives back. A code that no row holds becomes kUnlisted, which
 * still ends in kFailed.
 */
#include "reasons.h"

#include <cstring>

namespace {

struct Row {
  Reason reason;
  const char* code;
  int status;
};

// The one table: a reason, its code, its exit status.
constexpr Row kTable[] = {
    {Reason::kNone, nullptr, exit_status::kComplete},
    {Reason::kNotFound, reason::kNotFound, exit_status::kNotConnected},
    {Reason::kNoPermission, reason::kNoPermission, exit_status::kNoPermission},
    {Reason::kDeviceBusy, reason::kDeviceBusy, exit_status::kBusy},
    {Reason::kOpenFailed, reason::kOpenFailed, exit_status::kNotConnected},
    {Reason::kNoAnswer, reason::kNoAnswer, exit_status::kFailed},
    {Reason::kRejected, reason::kRejected, exit_status::kFailed},
    {Reason::kOutOfStep, reason::kOutOfStep, exit_status::kFailed},
    {Reason::kWriteFailed, reason::kWriteFailed, exit_status::kFailed},
    {Reason::kDeviceGone, reason::kDeviceGone, exit_status::kFailed},
    {Reason::kInterrupted, reason::kInterrupted, exit_status::kInterrupted},
    {Reason::kTooManyDevices, reason::kTooManyDevices, exit_status::kFailed},
    {Reason::kCountMissed, reason::kCountMismatch, exit_status::kNotConnected},
    {Reason::kCountExceeded, reason::kCountMismatch, exit_status::kFailed},
    {Reason::kAmbiguous, reason::kAmbiguous, exit_status::kUsage},
    {Reason::kUsage, reason::kUsage, exit_status::kUsage},
    {Reason::kImageUnreadable, reason::kImageUnreadable, exit_status::kNoInput},
    {Reason::kImageUnfit, reason::kImageUnfit, exit_status::kDataError},
    {Reason::kImageMismatch, reason::kImageMismatch, exit_status::kDataError},
    {Reason::kNoImage, reason::kNoImage, exit_status::kFailed},
    {Reason::kNotStarted, reason::kNotStarted, exit_status::kFailed},
    {Reason::kAlreadyComplete, reason::kAlreadyComplete, exit_status::kFailed},
    {Reason::kNoSerial, reason::kNoSerial, exit_status::kFailed},
    {Reason::kStationStopped, reason::kStationStopped, exit_status::kFailed},
    {Reason::kLogFailed, reason::kRecordFailed, exit_status::kOutputFailed},
    {Reason::kUnlisted, nullptr, exit_status::kFailed},
};

// A reason without a row falls back to the first one, kNone, with a null code and kComplete, so a
// new Reason needs its own row.
const Row& RowOf(Reason reason) {
  for (const Row& row : kTable) {
    if (row.reason == reason) return row;
  }
  return kTable[0];
}

}  // namespace

// Null for kUnlisted as well as for kNone; only the exit status tells the two apart.
const char* CodeOf(Reason reason) { return RowOf(reason).code; }

int ExitStatusOf(Reason reason) { return RowOf(reason).status; }

Reason ReasonOfCode(const char* code) {
  if (code == nullptr) return Reason::kNone;
  for (const Row& row : kTable) {
    // Rows without a code are skipped, since strcmp must not get null. Two rows hold
    // reason::kCountMismatch and the first wins: that code gives kCountMissed, not kCountExceeded.
    if (row.code != nullptr && std::strcmp(row.code, code) == 0) return row.reason;
  }
  return Reason::kUnlisted;
}
