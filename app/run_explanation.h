// What a run's outcome means to a user and to a script: a reason code (the
// JSON "reason" of the command line, docs/json-output.md), a detail line in
// English with the system's own text for its error, and the figures behind
// it. The command line prints it, the windows show it under the run's
// message; both read the same words from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/upgrade_run.h"

namespace reason {
inline constexpr const char* kNotFound = "not-found";
inline constexpr const char* kNoPermission = "no-permission";
inline constexpr const char* kOpenFailed = "open-failed";
inline constexpr const char* kDeviceBusy = "device-busy";
inline constexpr const char* kNoAnswer = "no-answer";
inline constexpr const char* kRejected = "rejected";
inline constexpr const char* kOutOfStep = "out-of-step";
inline constexpr const char* kWriteFailed = "write-failed";
inline constexpr const char* kDeviceGone = "device-gone";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kTooManyDevices = "too-many-devices";
inline constexpr const char* kCountMismatch = "count-mismatch";
inline constexpr const char* kAmbiguous = "ambiguous";
inline constexpr const char* kNoImage = "no-image";
inline constexpr const char* kNotStarted = "not-started";
}  // namespace reason

// The udev rule a user without permission installs.
inline constexpr const char* kUdevRule = "70-tarnix-upgrade.rules";

struct Explanation {
  const char* code = nullptr;   // null: the run completed (or is ready)
  std::string detail;           // English; empty when complete
  std::optional<int> block;     // the data block not acknowledged
  std::optional<int> attempts;  // writes of the failed request
  std::optional<uint32_t> systemCode;
  std::string channelText;  // the core's stored text, for a verbose log
};

Explanation Explain(const RunOutcome& outcome);
