// The command line's reasons: the exit statuses (app/exit_status.h), and the
// status a run's explanation (app/run_explanation.h) gives one device.
#pragma once

#include "app/exit_status.h"
#include "app/run_explanation.h"

// The last line of a dry run that found everything ready.
inline constexpr const char* kMsgReady = "Ready to update.";

// The exit status of one device's run.
int ExitStatusOf(const RunOutcome& outcome, const Explanation& explanation);
