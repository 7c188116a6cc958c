// What a run's outcome means to a user and to a script: a reason code (the
// JSON "reason" of the command line, docs/json-output.md), a detail line in
// English with the system's own text for its error, the figures behind it,
// and what the user does next (one short sentence, and where a fix exists
// one line to copy). The command line prints it, the windows show it under
// the run's message; both read the same words from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/front_end.h"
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
inline constexpr const char* kStandIn = "stand-in";
}  // namespace reason

// The udev rule a user without permission installs.
inline constexpr const char* kUdevRule = "70-tarnix-upgrade.rules";
// What an interrupted run leaves behind: said after its detail.
inline constexpr const char* kPartialImage =
    "the device holds a partial image and must be written again";

struct Explanation {
  const char* code = nullptr;   // null: the run completed (or is ready)
  std::string detail;           // English; empty when complete
  std::optional<int> block;     // the data block not acknowledged
  std::optional<int> attempts;  // writes of the failed request
  std::optional<uint32_t> systemCode;
  std::string channelText;  // the core's stored text, for a verbose log
};

Explanation Explain(const RunOutcome& outcome);

// What to do after a run that did not complete: one short sentence, and the
// one line that fixes it where there is one (for a user without permission
// on Linux, the command that installs the udev rule). Both empty when there
// is nothing to do or nothing known to help.
struct NextStep {
  std::string sentence;
  std::string command;
};
NextStep NextStepFor(const RunOutcome& outcome, FrontEnd front);

// "No HID device is present." or "Present are HID devices this build does
// not serve (1234:0023, 046d:c52b); it serves vendor 0x1209.": what the bus
// held when no supported device was found.
std::string SeenInstead(const HidSurvey& seen);

// The lines after "No supported device found." when nothing was chosen: what
// the bus holds instead (a walk of its own) and what to do.
std::vector<std::string> NothingFoundLines(FrontEnd front);
