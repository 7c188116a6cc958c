// What a run's outcome means to a user and a script: a reason code (the JSON
// "reason", docs/json-output.md), a detail line in English, and the exit
// status of one device.
#pragma once

#include <optional>
#include <string>

#include "app/upgrade_run.h"

namespace reason {
inline constexpr const char* kNotFound = "not-found";
inline constexpr const char* kNoPermission = "no-permission";
inline constexpr const char* kOpenFailed = "open-failed";
inline constexpr const char* kNoAnswer = "no-answer";
inline constexpr const char* kWriteFailed = "write-failed";
inline constexpr const char* kDeviceGone = "device-gone";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kTooManyDevices = "too-many-devices";
inline constexpr const char* kCountMismatch = "count-mismatch";
inline constexpr const char* kAmbiguous = "ambiguous";
inline constexpr const char* kNoImage = "no-image";
inline constexpr const char* kNotStarted = "not-started";
}  // namespace reason

namespace exit_status {
inline constexpr int kComplete = 0;
inline constexpr int kFailed = 1;
inline constexpr int kNotConnected = 2;
inline constexpr int kUsage = 64;
inline constexpr int kOutputFailed = 74;
inline constexpr int kNoPermission = 77;
inline constexpr int kInterrupted = 130;
}  // namespace exit_status

// The udev rule a user without permission installs.
inline constexpr const char* kUdevRule = "70-tarnix-upgrade.rules";

struct Explanation {
  const char* code = nullptr;  // null: the run completed (or is ready)
  std::string detail;          // English; empty when complete
  int status = exit_status::kComplete;
  std::optional<int> block;    // the data block not acknowledged
  std::optional<int> attempts; // writes of the failed request
  std::optional<uint32_t> systemCode;
  std::string channelText;     // the core's stored text, for --verbose
};

Explanation Explain(const RunOutcome& outcome);
