// The in-process HID bus (inprocess/in_process_bus.h) as the emulator makes
// it: it holds emulated devices, made from their options here, and any other
// in-process device put on it (a recording's replay, record/replay_device.h).
#pragma once

#include <memory>
#include <vector>

#include "emulator/emulated_device.h"
#include "inprocess/in_process_bus.h"

namespace emulator {

class EmulatedBus final : public inprocess::InProcessBus {
 public:
  // Null when the device's thread could not be started. The device's number
  // (its path and default identity) is its place on the bus, from 1, unless
  // given: a unit plugged into a slot takes the slot's.
  std::shared_ptr<EmulatedDevice> AddDevice(const DeviceConfig& config, uint32_t number = 0);
  // Takes an unplugged device off the bus for good; handles still open on it
  // keep it alive until they are closed.
  void RemoveDevice(const std::shared_ptr<EmulatedDevice>& device) { Remove(device); }
  // The emulated devices of the bus, in the order they were added.
  std::vector<std::shared_ptr<EmulatedDevice>> Devices() const;
};

}  // namespace emulator
