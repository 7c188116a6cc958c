// The command line's exit statuses, and the status a run's explanation
// (app/run_explanation.h) gives one device.
#pragma once

#include "app/run_explanation.h"

namespace exit_status {
inline constexpr int kComplete = 0;
inline constexpr int kFailed = 1;
inline constexpr int kNotConnected = 2;
inline constexpr int kUsage = 64;
inline constexpr int kOutputFailed = 74;
inline constexpr int kBusy = 75;  // another upgrade has the device open: try again later
inline constexpr int kNoPermission = 77;
inline constexpr int kInterrupted = 130;
}  // namespace exit_status

// The last line of a dry run that found everything ready.
inline constexpr const char* kMsgReady = "Ready to update.";

// The exit status of one device's run.
int ExitStatusOf(const RunOutcome& outcome, const Explanation& explanation);
