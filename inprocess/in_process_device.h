// A HID device that lives in this program: what every such device has,
// whatever it answers. Its interfaces' paths and identity, the handles open
// on it and their input queues, its presence (unplug, replug, a late first
// appearance), the count of its pluggings and opens, and a delivery thread
// that hands input reports to the open readers when they are due.
//
// A kind of device derives from it and answers writes (Answer); the base
// delivers what it schedules. The base's lock guards the derived device's
// state as well: Answer and ReaderOpened run under it, and the derived
// device takes it (Hold) for anything else it reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inprocess/device_shape.h"
#include "platform/hid_bus.h"
#include "platform/thread.h"

namespace inprocess {

class Inbox;

class InProcessDevice {
 public:
  using WriteResult = platform::HidFile::WriteResult;

  // What the base counts of a device's handles and presence.
  struct Counts {
    uint64_t opens = 0;         // handles opened on the device
    uint64_t openAttempts = 0;  // every open asked of it, refused ones too
    uint64_t unplugs = 0;
  };

  // `number` counts the bus's devices from 1; it shapes the paths and the
  // default identity. Starts the delivery thread (see Started).
  InProcessDevice(const DeviceShape& shape, uint32_t number);
  // Stops and joins the delivery thread. The thread touches nothing of a
  // derived device, so a derived destructor may run before it.
  virtual ~InProcessDevice();
  InProcessDevice(const InProcessDevice&) = delete;
  InProcessDevice& operator=(const InProcessDevice&) = delete;

  const DeviceShape& shape() const { return shape_; }
  // The device's number on its bus, from 1.
  uint32_t Number() const { return number_; }
  // "EMU0001": the serial number of device `number` unless its shape says.
  static std::string DefaultSerial(uint32_t number);
  // False when the delivery thread could not be started; such a device is
  // never put on a bus.
  bool Started() const { return deliverer_ != nullptr; }
  // "emu:N" for the first interface, "emu:N/inputK" for the others.
  std::u16string PathOf(int interfaceIndex) const;
  // Serial number "EMU0001" (the device's number), product name "Tarnix
  // emulated device", location "emu-1/inputN" unless the shape says
  // otherwise; the interfaces share all but the "/inputN" part.
  platform::HidIdentity IdentityOf(int interfaceIndex) const;
  // What tells this plugging from any other: the shape's, else the one the
  // bus gave (TakePlugging), else none.
  const std::optional<std::string>& Plugging() const { return plugging_; }
  // Gives a device that has no plugging of its own one; done by the bus
  // before anyone else sees the device.
  void TakePlugging(std::string plugging);

  bool IsPresent() const;
  // Times the device has been plugged in: 1 at first (0 before it appears),
  // one more each time it comes back after an unplug.
  uint32_t Pluggings() const;
  // Read handles open on the device now, over all its interfaces.
  int OpenReaders() const;
  // Handles opened on the device since it was made, over all its interfaces
  // (ClearCounts leaves this count alone).
  uint64_t OpensEver() const;
  Counts CountsNow() const;
  void ClearCounts();

  // Takes the device away: every open handle fails from now on, reports not
  // yet delivered are lost; it comes back after the shape's replugMs.
  void Unplug();
  // Plugs the device back in now.
  void Replug();
  // Sends a report to every open reader of interface 0 now.
  void InjectInputReport(const ReportBytes& report);

  // Used by the bus: opens the interface for a handle, with the handle's
  // input queue in `inbox` when it is for reading (null for writing only).
  // False with `error` set when the device refuses.
  bool OpenInterface(int interfaceIndex, platform::HidBus::Access access,
                     std::shared_ptr<Inbox>& inbox, uint32_t* error);
  // Used by the handles: a write of `length` bytes (report ID first).
  WriteResult ReceiveWrite(int interfaceIndex, const uint8_t* data, size_t length);

 protected:
  using Lock = std::unique_lock<std::mutex>;

  // The device's answer to a write while it is present: what it sends back
  // (Schedule) and the write's result. Called with `lock` (the device's)
  // held; it may release it before it returns, for a write that takes long.
  virtual WriteResult Answer(Lock& lock, int interfaceIndex, const uint8_t* data,
                             size_t length) = 0;
  // A handle was opened for reading on the interface; lock held.
  virtual void ReaderOpened(int /*interfaceIndex*/) {}

  // Lock held: `report` goes to the interface's readers `delayMs` from now,
  // not before `notBeforeMs` (a monotonic time; 0: no such bound), on the
  // frame boundary after that when the shape has frames. Returns how long
  // after now it leaves; a report due now leaves before Schedule returns.
  uint64_t Schedule(int interfaceIndex, const ReportBytes& report, uint32_t delayMs,
                    uint64_t notBeforeMs = 0);
  // Lock held: Unplug.
  void UnplugLocked();
  // Lock held: CountsNow and ClearCounts, for a derived device's record
  // taken in one hold of the lock.
  const Counts& CountsLocked() const { return counts_; }
  void ClearCountsLocked() { counts_ = Counts{}; }
  // The device's lock, for the derived device's own state.
  Lock Hold() const { return Lock(mutex_); }

 private:
  struct Scheduled {
    uint64_t dueMs;
    uint64_t order;
    int interfaceIndex;
    ReportBytes report;
    bool operator>(const Scheduled& o) const {
      return dueMs != o.dueMs ? dueMs > o.dueMs : order > o.order;
    }
  };

  void Deliver(int interfaceIndex, const ReportBytes& report);  // lock held
  void DeliveryLoop();

  const DeviceShape shape_;
  const uint32_t number_;
  const uint64_t bornMs_;
  std::optional<std::string> plugging_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool present_ = true;
  uint32_t pluggings_ = 1;
  uint64_t opensEver_ = 0;
  Counts counts_;
  bool stopping_ = false;
  uint64_t nextOrder_ = 0;
  uint64_t replugAtMs_ = 0;
  std::vector<std::vector<std::weak_ptr<Inbox>>> readers_;  // per interface
  std::vector<Scheduled> queue_;                            // a heap ordered by due time
  std::unique_ptr<platform::Thread> deliverer_;
};

}  // namespace inprocess
