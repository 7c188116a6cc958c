/*
 * Puts emulated devices on the in-process bus and picks them out again from the other kinds it may
 * hold.
 */
#include "emulator/emulated_bus.h"

namespace emulator {

std::shared_ptr<EmulatedDevice> EmulatedBus::AddDevice(const DeviceConfig& config,
                                                       uint32_t number) {
  // The factory makes nothing but an EmulatedDevice, so the static cast holds; a null pointer
  // stays null.
  return std::static_pointer_cast<EmulatedDevice>(Add(
      [&config](uint32_t n) { return std::make_shared<EmulatedDevice>(config, n); }, number));
}

std::vector<std::shared_ptr<EmulatedDevice>> EmulatedBus::Devices() const {
  std::vector<std::shared_ptr<EmulatedDevice>> devices;
  for (const auto& device : All()) {
    if (auto emulated = std::dynamic_pointer_cast<EmulatedDevice>(device)) {
      devices.push_back(std::move(emulated));
    }
  }
  return devices;
}

}  // namespace emulator
