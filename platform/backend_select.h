// The active HID bus: the machine's own unless a program installs another
// (the emulator, a test's bus).
#pragma once

#include <memory>

#include "platform/hid_bus.h"

namespace platform {

// The machine's own HID bus.
std::shared_ptr<HidBus> MakeNativeBus();

}  // namespace platform
