// Emulated fixture slots that units are plugged into and taken out of over
// time (emulator/stream_config.h): a bus in front of an emulated bus, with a
// thread that plugs each slot's next unit in when it is due and takes the
// last one out, off the bus for good, so that a line can run for days of
// units with the memory of the few present.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/emulated_bus.h"
#include "platform/hid_bus.h"
#include "platform/thread.h"

namespace emulator {

class StreamingBus final : public platform::HidBus {
 public:
  explicit StreamingBus(std::shared_ptr<EmulatedBus> bus);
  // Stops plugging; the units in the slots stay on the bus until it goes.
  ~StreamingBus() override;
  StreamingBus(const StreamingBus&) = delete;
  StreamingBus& operator=(const StreamingBus&) = delete;

  // A slot for `config` (its stream enabled) at bus number `number`. Before
  // Start only.
  void AddSlot(const DeviceConfig& config, uint32_t number);
  // False when the thread could not be started.
  bool Start();

  EmulatedBus& Bus() { return *bus_; }
  // Units plugged in so far, over all slots.
  uint64_t UnitsPlugged() const;

  ListResult ListInterfaces(std::vector<std::u16string>& paths) override {
    return bus_->ListInterfaces(paths);
  }
  bool QueryIds(const std::u16string& path, platform::HidIds& ids) override {
    return bus_->QueryIds(path, ids);
  }
  bool QueryDevice(const std::u16string& path, platform::HidIds& ids,
                   platform::HidIdentity& identity) override {
    return bus_->QueryDevice(path, ids, identity);
  }
  std::shared_ptr<platform::HidFile> Open(const std::u16string& path, Access access,
                                          uint32_t* error) override {
    return bus_->Open(path, access, error);
  }
  std::unique_ptr<platform::DeviceLock> Lock(const std::u16string& path,
                                             uint32_t* error) override {
    return bus_->Lock(path, error);
  }
  bool Emulated() const override { return true; }

 private:
  struct Slot {
    DeviceConfig config;
    uint32_t number = 0;
    uint64_t plugged = 0;  // units so far
    std::shared_ptr<EmulatedDevice> unit;
    uint64_t arrivedMs = 0;
    uint64_t nextArrivalMs = 0;
    uint64_t closedSinceMs = 0;  // the program has left the opened unit closed since
  };

  void Loop();
  // One pass over the slots at `now`; returns when the next look is due.
  uint64_t Advance(uint64_t now);
  void TakeOut(Slot& slot);
  void PlugIn(Slot& slot, uint64_t now);

  std::shared_ptr<EmulatedBus> bus_;
  std::vector<Slot> slots_;  // the thread's own once started
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t unitsPlugged_ = 0;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace emulator
