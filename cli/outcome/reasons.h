// The command line's reasons: the exit statuses (app/exit_status.h), and the
// status a run's explanation (app/run_explanation.h) gives one device.
#pragma once

#include "app/exit_status.h"
#include "app/run_explanation.h"

// The command line's own reasons for refusing before any device is touched
// (docs/json-output.md), beside the runs' (app/run_explanation.h).
namespace reason {
inline constexpr const char* kUsage = "usage";
inline constexpr const char* kImageUnreadable = "image-unreadable";
inline constexpr const char* kImageUnfit = "image-unfit";
inline constexpr const char* kImageMismatch = "image-mismatch";
}  // namespace reason

// The last line of a dry run that found everything ready.
inline constexpr const char* kMsgReady = "Ready to update.";

// The exit status of one device's run.
int ExitStatusOf(const RunOutcome& outcome, const Explanation& explanation);
