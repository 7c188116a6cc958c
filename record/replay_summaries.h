// After the runs, what the replay devices of a bus (replay_device.h) have
// to say: each device's summary, and the summary in words.
#pragma once

#include <string>
#include <vector>

#include "platform/hid_bus.h"
#include "record/replay_script.h"

namespace recording {

// The summaries of the replay devices on `bus`, in the order they were put
// on it; none for a bus that holds no such device.
std::vector<ReplaySummary> ReplaySummaries(const platform::HidBus& bus);

// The summary in one line of words: "device 1 (serial A1): 653 requests as
// recorded, no divergence", or the counts and the first divergences.
std::string ReplaySummaryText(const ReplaySummary& summary);

}  // namespace recording
