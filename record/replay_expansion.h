// A recording (recording.h) as in-process devices: the emulator's
// replay=FILE reads the file once, bounded, and makes one replay device
// (replay_device.h) per recorded device, with its recorded identity,
// answering as the recording says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/replay_device.h"

namespace recording {

// What the emulator's options say of a replay: replay=FILE with
// replay-speed=X, and of the options that apply with it, received=PATH,
// plug=TEXT and the family's vendor ID (this build's, or vid=).
struct ReplayEntry {
  std::string path;
  double speed = 1.0;
  uint16_t familyVendorId = 0;
  std::string receivedPath;
  std::optional<std::string> plugging;
};

// "replay-speed=X": a factor from 0.01 to 1000 (2 plays twice as fast).
bool ParseReplaySpeed(std::string_view text, double& speed);

// The devices of the recording at entry.path: each with the recorded vendor
// and product ID, serial number, product name, location, interfaces and its
// part of the recording, and the entry's speed, received=PATH and plugging;
// a device of the vendor ID the recording's build served gets the entry's
// family vendor ID. False with `error` naming the file and what is wrong
// with it; `devices` is then unchanged.
bool ExpandReplay(const ReplayEntry& entry, std::vector<ReplayDeviceConfig>& devices,
                  std::string& error);

}  // namespace recording
