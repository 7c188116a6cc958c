// The command line's commands. Each returns the process's exit status.
#pragma once

#include "arguments.h"

namespace exit_status {
inline constexpr int kComplete = 0;
inline constexpr int kFailed = 1;
inline constexpr int kNotConnected = 2;
inline constexpr int kUsage = 64;
inline constexpr int kInterrupted = 130;
}  // namespace exit_status

int ListCommand(const Arguments& args);
int UpgradeCommand(const Arguments& args);

// Ends a running upgrade after the report in flight (Ctrl-C). Async-signal-safe.
void InterruptUpgrade();
