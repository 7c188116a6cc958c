// One upgrade of the soak: a fresh emulated bus with one device, and an
// UpgradeRun driven by a window-less view exactly as a click on Upgrade
// drives it: discovery, connection, Download on the worker, the finish
// message, closing the connection. The run's end is judged against what the
// device holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "emulator/emulated_device.h"

enum class Outcome { kCompleted, kFailed, kWrongImage, kOtherMessage, kHang };

struct RunResult {
  Outcome outcome = Outcome::kHang;
  double ms = 0.0;
  uint64_t writes = 0;
  uint64_t rejected = 0;  // blocks the device rejected (and did not store)
  uint64_t lostSilently = 0;  // of those, the ones it did not answer either
  uint64_t answersDropped = 0;   // answers the device withheld
  uint64_t answersRepeated = 0;  // answers it sent twice
  uint64_t answersLate = 0;      // answers that left after the host's wait for them
  uint64_t answersCorrupted = 0; // answers it sent with a wrong checksum
  std::string reason;            // the run's failure detail, for a failed run
  uint64_t longestAnswerMs = 0;  // the longest any answer took to leave
  bool unplugged = false;  // the device went away during the run
};

// `image` stays valid for the call.
RunResult OneRun(const emulator::DeviceConfig& config, const FirmwareImage& image,
                 uint32_t guardMs);

const char* OutcomeName(Outcome outcome);
