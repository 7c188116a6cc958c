// Replaying a recording (record/recording.h) as emulated devices: the
// emulator's replay=FILE reads the file once, bounded, and makes one device
// per recorded device, with its recorded identity, answering as the
// recording says (emulator/replay_script.h). After the runs, the front end
// asks the bus for each device's summary: the requests that came as
// recorded, and every divergence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulated_device.h"
#include "emulator/replay_script.h"
#include "platform/hid_bus.h"

namespace emulator {

// "replay-speed=X": a factor from 0.01 to 1000 (2 plays twice as fast).
bool ParseReplaySpeed(std::string_view text, double& speed);

// The devices of the recording that `entry` names (entry.replayPath): each a
// copy of `entry` (received=PATH and the speed carry over) with the recorded
// vendor and product ID, serial number, product name, location, interfaces
// and its part of the recording; a device of the vendor ID the recording's
// build served gets the entry's vendor ID (the family's of this build, or
// vid=). False with `error` naming the file and what is wrong with it.
bool ExpandReplay(const DeviceConfig& entry, std::vector<DeviceConfig>& devices,
                  std::string& error);

// The summaries of the replaying devices on `bus`; none for another bus.
std::vector<ReplaySummary> ReplaySummaries(const platform::HidBus& bus);

// The summary in one line of words: "device 1 (serial A1): 653 requests as
// recorded, no divergence", or the counts and the first divergences.
std::string ReplaySummaryText(const ReplaySummary& summary);

}  // namespace emulator
