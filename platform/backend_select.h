// Choosing the HID bus: the one place that knows which back ends exist.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/hid_bus.h"

namespace platform {

// The environment variable that selects the bus: unset or "native" for the
// machine's own HID devices, "emulated" or "emulated:OPTIONS" for built-in
// emulated devices (see emulated/emulator_options.h for OPTIONS).
inline constexpr const char* kBusVariable = "TARNIX_HID";

// The machine's own HID bus.
std::shared_ptr<HidBus> MakeNativeBus();

// A bus for a selector text as TARNIX_HID takes it; null with `error` set
// when the text is not understood.
std::shared_ptr<HidBus> MakeBus(std::string_view selector, std::string& error);

// Installs the bus that TARNIX_HID asks for. False with `error` set when the
// variable holds something not understood; the native bus stays then.
bool UseBusFromEnvironment(std::string& error);

}  // namespace platform
