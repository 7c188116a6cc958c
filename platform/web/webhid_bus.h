// The HID bus of a browser page: the devices the browser lets the page use
// (WebHID), reached from the core's threads, which run as Web Workers.
//
// WebHID lives on the page's main thread: navigator.hid, HIDDevice.open,
// sendReport, and the inputreport and disconnect events. The other half of
// this back end, webhid_transport.js, runs there and keeps the page's devices
// in a registry; this half asks it for what the core needs:
//
// - ListInterfaces, QueryDevice and Open run a short function on the main
//   thread and wait for it (the worker waits, the main thread does not).
//   Opening a device is a promise: the main thread starts it and reports its
//   end into the device's slot, which the worker waits on.
// - Write copies the report into the slot's outbox and asks the main thread
//   to send what is there, without waiting for it: the write counts as
//   queued. (Waiting for the main thread would cost the writer a wake-up per
//   report and gain nothing: the report leaves when the main thread gets to
//   it either way.) A device the page no longer has, or a send the browser
//   refuses, marks the slot gone: the next write fails, as a write to a
//   device that went away does.
// - Read takes reports from the slot's queue. The main thread's inputreport
//   handler copies each report into the queue and sets the slot's event; a
//   disconnect marks the slot gone and sets it too. Neither takes a lock or
//   waits: the queue has one producer (the main thread) and one consumer
//   (the connection's reader), and a full queue drops the report, as a
//   system's HID queue does.
//
// Path form: "webhid:N", N the number the page gave the device object when
// it first saw it. The browser makes a new object for a device plugged in
// again, so a device that came back has a new path, like a new plugging.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/event.h"
#include "platform/hid_bus.h"

namespace platform::web_hid {

// How many devices the page can hold at once, and reports a slot queues.
inline constexpr size_t kSlotCount = 16;
inline constexpr size_t kQueueDepth = 64;
inline constexpr size_t kOutboxDepth = 8;
// Report ID byte and the largest input report a slot takes.
inline constexpr size_t kReportCapacity = 65;

// One device's place in the page's memory, shared by the main thread (which
// writes the reports and the states) and the workers.
struct Slot {
  std::atomic<uint32_t> device{0};     // the device number bound to it; 0: none
  std::atomic<int32_t> openState{0};   // 0 opening, 1 open, -1 failed
  std::atomic<uint32_t> gone{0};       // disconnected, or a send was refused
  std::atomic<uint32_t> head{0};       // reports written (main thread)
  std::atomic<uint32_t> tail{0};       // reports taken (the reader)
  std::atomic<uint32_t> dropped{0};    // reports dropped on a full queue
  uint32_t lengths[kQueueDepth] = {};
  uint8_t reports[kQueueDepth][kReportCapacity] = {};
  // Reports to send: written by the writer, sent and taken by the main
  // thread. Each entry: its length, then the report ID and the report.
  std::atomic<uint32_t> outHead{0};
  std::atomic<uint32_t> outTail{0};
  uint8_t outbox[kOutboxDepth][1 + kReportCapacity] = {};
  // Manual-reset, each reset by its one waiter before it looks: a report
  // came or the device went (the reader); an open ended or the slot was
  // given to another device (Open).
  std::unique_ptr<Event> arrived = Event::Create(Event::Mode::kManualReset);
  std::unique_ptr<Event> stateChanged = Event::Create(Event::Mode::kManualReset);
};

// The slots, for the exported functions the main thread calls.
Slot* SlotAt(uint32_t index);

class WebHidBus final : public HidBus {
 public:

  ListResult ListInterfaces(std::vector<std::u16string>& paths) override;
  bool QueryIds(const std::u16string& path, HidIds& ids) override;
  bool QueryDevice(const std::u16string& path, HidIds& ids, HidIdentity& identity) override;
  std::shared_ptr<HidFile> Open(const std::u16string& path, Access access,
                                uint32_t* error) override;
  // Within the page: the browser does not tell one page's use of a device
  // from another's.
  std::unique_ptr<DeviceLock> Lock(const std::u16string& path, uint32_t* error) override;

  // How long an open may take before it counts as failed.
  static constexpr uint32_t kOpenTimeoutMs = 10000;

 private:
  class PathLock;
  std::shared_ptr<std::mutex> lockGuard_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<std::u16string>> locked_ = std::make_shared<std::set<std::u16string>>();
};

}  // namespace platform::web_hid
