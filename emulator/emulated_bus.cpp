#include "emulator/emulated_bus.h"

#include "platform/error_codes.h"

namespace emulator {

std::shared_ptr<EmulatedDevice> EmulatedBus::AddDevice(const DeviceConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto device =
      std::make_shared<EmulatedDevice>(config, static_cast<uint32_t>(devices_.size() + 1));
  if (!device->Started()) return nullptr;
  devices_.push_back(device);
  return device;
}

std::vector<std::shared_ptr<EmulatedDevice>> EmulatedBus::Devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

bool EmulatedBus::ListInterfaces(std::vector<std::u16string>& paths) {
  paths.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failNextList_) {
    failNextList_ = false;
    return false;
  }
  for (const auto& device : devices_) {
    if (!device->IsPresent()) continue;
    for (int i = 0; i < device->config().interfaces; ++i) paths.push_back(device->PathOf(i));
  }
  return true;
}

std::shared_ptr<EmulatedDevice> EmulatedBus::Find(const std::u16string& path,
                                                  int* interfaceIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& device : devices_) {
    for (int i = 0; i < device->config().interfaces; ++i) {
      if (device->PathOf(i) == path) {
        if (!device->IsPresent()) return nullptr;
        *interfaceIndex = i;
        return device;
      }
    }
  }
  return nullptr;
}

bool EmulatedBus::QueryIds(const std::u16string& path, HidIds& ids) {
  int index = 0;
  auto device = Find(path, &index);
  if (!device || device->config().attributesFail) return false;
  ids.vendorId = device->config().vendorId;
  ids.productId = device->config().productId;
  return true;
}

bool EmulatedBus::QueryDevice(const std::u16string& path, HidIds& ids,
                              platform::HidIdentity& identity) {
  identity = platform::HidIdentity{};
  int index = 0;
  auto device = Find(path, &index);
  if (!device || device->config().attributesFail) return false;
  ids.vendorId = device->config().vendorId;
  ids.productId = device->config().productId;
  identity = device->IdentityOf(index);
  return true;
}

std::shared_ptr<HidFile> EmulatedBus::Open(const std::u16string& path, Access access,
                                           uint32_t* error) {
  int index = 0;
  auto device = Find(path, &index);
  if (!device) {
    if (error) *error = platform::error::kFileNotFound;
    return nullptr;
  }
  return device->OpenInterface(index, access, error);
}

}  // namespace emulator
