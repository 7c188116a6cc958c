// Why a command or a run came to what it did, and the exit status each reason
// gives: one table (reasons.cpp) for the command line, the same as the
// reason codes of docs/json-output.md with their exit statuses.
#pragma once

#include <cstdint>

#include "app/exit_status.h"
#include "app/run_explanation.h"
#include "app/station.h"

// The command line's own reason codes for refusing before any device is
// touched, beside the runs' (app/run_explanation.h) and the station's
// (app/station.h).
namespace reason {
inline constexpr const char* kUsage = "usage";
inline constexpr const char* kImageUnreadable = "image-unreadable";
inline constexpr const char* kImageUnfit = "image-unfit";
inline constexpr const char* kImageMismatch = "image-mismatch";
}  // namespace reason

// Every reason the command line tells. Two of them share a code:
// --count missed and exceeded are both "count-mismatch", with the exit
// statuses of "not connected" and "failed".
enum class Reason : uint8_t {
  kNone,  // complete; or a batch that failed device by device
  kNotFound,
  kNoPermission,
  kDeviceBusy,
  kOpenFailed,
  kNoAnswer,
  kRejected,
  kOutOfStep,
  kWriteFailed,
  kDeviceGone,
  kInterrupted,
  kTooManyDevices,
  kCountMissed,
  kCountExceeded,
  kAmbiguous,
  kUsage,
  kImageUnreadable,
  kImageUnfit,
  kImageMismatch,
  kNoImage,
  kNotStarted,
  kAlreadyComplete,
  kNoSerial,
  kStationStopped,
  kLogFailed,
  // A run's code missing from the table: a failure all the same.
  kUnlisted,
};

// The reason's code as JSON and the lines give it; null for kNone.
const char* CodeOf(Reason reason);
// The exit status the reason gives (a station's refusals of one unit, which
// end no command, give 1 as any unit not written).
int ExitStatusOf(Reason reason);
// The reason of a run's code (app/run_explanation.h); kNone for null,
// kUnlisted for a code the table does not hold.
Reason ReasonOfCode(const char* code);

// The last line of a dry run that found everything ready.
inline constexpr const char* kMsgReady = "Ready to update.";
