// An HID bus whose devices live in this program (in_process_device.h), of
// whatever kind. Devices stay owned by the bus for its whole life, also
// while unplugged, so that no handle ever outlives the device behind it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inprocess/in_process_device.h"
#include "platform/hid_bus.h"

namespace inprocess {

class InProcessBus : public platform::HidBus {
 public:
  InProcessBus() = default;
  ~InProcessBus() override = default;

  // Makes a device of number `number` (its path and default identity)
  // under the bus's lock, and puts it on the bus with a plugging of its own
  // when it has none. The number is the device's place on the bus, from 1,
  // when 0. Null, and nothing put on the bus, when `make` gives null or a
  // device whose thread could not be started.
  using Maker = std::function<std::shared_ptr<InProcessDevice>(uint32_t number)>;
  std::shared_ptr<InProcessDevice> Add(const Maker& make, uint32_t number = 0);
  // Takes an unplugged device off the bus for good; handles still open on it
  // keep it alive until they are closed.
  void Remove(const std::shared_ptr<InProcessDevice>& device);
  std::vector<std::shared_ptr<InProcessDevice>> All() const;

  ListResult ListInterfaces(std::vector<std::u16string>& paths) override;
  bool QueryIds(const std::u16string& path, platform::HidIds& ids) override;
  bool QueryDevice(const std::u16string& path, platform::HidIds& ids,
                   platform::HidIdentity& identity) override;
  std::shared_ptr<platform::HidFile> Open(const std::u16string& path, Access access,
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
  // The device and interface behind a path; null when none is present.
  std::shared_ptr<InProcessDevice> Find(const std::u16string& path, int* interfaceIndex) const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<InProcessDevice>> devices_;
  // The interfaces locked now; shared with the locks, which may outlive the
  // bus.
  struct Locks {
    std::mutex mutex;
    std::vector<std::u16string> paths;
  };
  std::shared_ptr<Locks> locks_ = std::make_shared<Locks>();
  uint64_t added_ = 0;  // devices given a plugging so far
  bool failNextList_ = false;
  int nextListMemoryFor_ = -1;
};

}  // namespace inprocess
