// After an upgrade on devices that replay a recording (--emulate=replay=FILE):
// how each device's run met the device as recorded, so that a test or a
// maintainer sees at once whether the run went as recorded.
#pragma once

#include <vector>

#include "outcome/events.h"

// None when the bus replays nothing.
std::vector<ReplayEvent> ReplaysOfTheBus();
