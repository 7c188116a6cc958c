// An in-process HID bus holding emulated devices. Devices stay owned by the
// bus for its whole life, also while unplugged, so that no handle ever
// outlives the device behind it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/emulated_device.h"
#include "platform/hid_bus.h"

namespace emulator {

class EmulatedBus final : public HidBus {
 public:
  EmulatedBus() = default;
  ~EmulatedBus() override = default;

  // Null when the device's thread could not be started. The device's number
  // (its path and default identity) is its place on the bus, from 1, unless
  // given: a unit plugged into a slot takes the slot's.
  std::shared_ptr<EmulatedDevice> AddDevice(const DeviceConfig& config);
  std::shared_ptr<EmulatedDevice> AddDevice(const DeviceConfig& config, uint32_t number);
  // Takes an unplugged device off the bus for good; handles still open on it
  // keep it alive until they are closed.
  void RemoveDevice(const std::shared_ptr<EmulatedDevice>& device);
  std::vector<std::shared_ptr<EmulatedDevice>> Devices() const;

  ListResult ListInterfaces(std::vector<std::u16string>& paths) override;
  bool QueryIds(const std::u16string& path, HidIds& ids) override;
  bool QueryDevice(const std::u16string& path, HidIds& ids,
                   platform::HidIdentity& identity) override;
  std::shared_ptr<HidFile> Open(const std::u16string& path, Access access,
                                uint32_t* error) override;
  // The devices live in this process, so their locks do too: two runs of
  // one program on one interface refuse each other as two processes do on
  // a real device. A path that is not present is not found.
  std::unique_ptr<platform::DeviceLock> Lock(const std::u16string& path, uint32_t* error) override;
  bool Emulated() const override { return true; }

  // Test hook: the next interface list cannot be had.
  void FailNextList() { failNextList_ = true; }
  // The next list runs out of memory after `count` interfaces.
  void RunOutOfMemoryInNextList(int count) { nextListMemoryFor_ = count; }

 private:
  std::shared_ptr<EmulatedDevice> AddLocked(const DeviceConfig& config, uint32_t number);
  // The device and interface behind a path; null when none is present.
  std::shared_ptr<EmulatedDevice> Find(const std::u16string& path, int* interfaceIndex) const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EmulatedDevice>> devices_;
  // The interfaces locked now; shared with the locks, which may outlive the
  // bus.
  struct Locks {
    std::mutex mutex;
    std::vector<std::u16string> paths;
  };
  std::shared_ptr<Locks> locks_ = std::make_shared<Locks>();
  uint64_t added_ = 0;  // devices added so far
  bool failNextList_ = false;
  int nextListMemoryFor_ = -1;
};

}  // namespace emulator
