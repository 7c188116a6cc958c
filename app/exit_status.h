// The programs' exit statuses, one table for the command line and the
// window: where both mean the same (a usage error, an interrupted run), they
// give the same number.
#pragma once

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
