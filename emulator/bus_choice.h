// Choosing the HID bus a program talks to: the machine's own, or emulated
// devices described by an option text (see emulator_options.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/hid_bus.h"

namespace emulator {

// The environment variable that selects the bus: unset or "native" for the
// machine's own HID devices, "emulated" or "emulated:OPTIONS" for devices
// that live in the program.
inline constexpr const char* kBusVariable = "TARNIX_HID";

// A bus for a selector text as TARNIX_HID takes it; emulated devices default
// to `familyVendorId`. Null with `error` set when the text is not understood,
// or when the system could not give what the devices need (a device's
// thread): then `systemError`, when given, receives the system's reason
// (error_codes.h), which is never 0; it stays 0 for a text not understood.
std::shared_ptr<platform::HidBus> MakeBus(std::string_view selector, uint16_t familyVendorId,
                                          std::string& error, uint32_t* systemError = nullptr);

// Installs the bus that TARNIX_HID asks for. False with `error` (and
// `systemError`) set as for MakeBus; the active bus stays then.
bool UseBusFromEnvironment(uint16_t familyVendorId, std::string& error,
                           uint32_t* systemError = nullptr);

}  // namespace emulator
