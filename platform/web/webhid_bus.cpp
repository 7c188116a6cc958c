#include "platform/web/webhid_bus.h"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/error_codes.h"
#include "base/text.h"

namespace platform::web_hid {
namespace {

// Made before main() runs, on the page's main thread: the main thread may
// reach a slot before any worker does, and must never wait for a guard.
std::array<Slot, kSlotCount> g_slots;

std::array<Slot, kSlotCount>& Slots() { return g_slots; }

constexpr char16_t kPathPrefix[] = u"webhid:";

// The device number in a path, 0 when the path is not one of this bus's.
uint32_t NumberOf(const std::u16string& path) {
  const std::u16string_view prefix(kPathPrefix);
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return 0;
  uint64_t n = 0;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] < u'0' || path[i] > u'9' || n > UINT32_MAX / 10) return 0;
    n = n * 10 + static_cast<uint32_t>(path[i] - u'0');
  }
  return n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
}

uint32_t SlotIndexOf(uint32_t number) { return number % kSlotCount; }

bool Bound(const Slot& slot, uint32_t number) {
  return slot.device.load(std::memory_order_acquire) == number;
}

class WebHidFile final : public HidFile {
 public:
  WebHidFile(uint32_t number, HidBus::Access access) : number_(number), access_(access) {
    Slot& slot = Slots()[SlotIndexOf(number)];
    // A new reader starts with the reports still to come.
    if (access == HidBus::Access::kRead) {
      slot.tail.store(slot.head.load(std::memory_order_acquire), std::memory_order_release);
    }
  }

  WriteResult Write(const uint8_t* data, size_t length, Event* completion) override {
    Slot& slot = Slots()[SlotIndexOf(number_)];
    if (access_ != HidBus::Access::kWrite || cancelled_.load() || !Bound(slot, number_) ||
        slot.gone.load(std::memory_order_acquire) != 0) {
      return WriteResult::Failed(error::kDeviceNotConnected);
    }
    if (data == nullptr || length < 1 || length > kReportCapacity) {
      return WriteResult::Failed(error::kInvalidParameter);
    }
    const uint32_t head = slot.outHead.load(std::memory_order_relaxed);
    // Stop-and-wait leaves at most a report or two unsent; a full outbox
    // means the main thread has not run for a long while.
    if (head - slot.outTail.load(std::memory_order_acquire) >= kOutboxDepth) {
      return WriteResult::Failed(error::kBusy);
    }
    uint8_t* entry = slot.outbox[head % kOutboxDepth];
    entry[0] = static_cast<uint8_t>(length);
    std::memcpy(entry + 1, data, length);
    slot.outHead.store(head + 1, std::memory_order_release);
    MAIN_THREAD_ASYNC_EM_ASM({ TarnixWebHid.sendQueued($0, $1); }, number_,
                             static_cast<int>(SlotIndexOf(number_)));
    if (completion) completion->Set();
    return WriteResult::Queued();
  }

  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred, Event& wake) override {
    *transferred = 0;
    Slot& slot = Slots()[SlotIndexOf(number_)];
    Event* events[2] = {slot.arrived.get(), &wake};
    for (;;) {
      // Reset before looking: a report that comes after the look sets the
      // event again and ends the wait below.
      slot.arrived->Reset();
      if (cancelled_.load() || !Bound(slot, number_)) return ReadStatus::kFailed;
      const uint32_t tail = slot.tail.load(std::memory_order_relaxed);
      if (tail != slot.head.load(std::memory_order_acquire)) {
        const size_t at = tail % kQueueDepth;
        const size_t n = std::min<size_t>(std::min<size_t>(slot.lengths[at], capacity),
                                          kReportCapacity);
        std::memcpy(buffer, slot.reports[at], n);
        slot.tail.store(tail + 1, std::memory_order_release);
        *transferred = n;
        return ReadStatus::kCompleted;
      }
      if (slot.gone.load(std::memory_order_acquire) != 0) return ReadStatus::kFailed;
      const int r = WaitAny(events, 2, kInfinite);
      if (r == 1) return ReadStatus::kWoken;
      if (r < 0) return ReadStatus::kFailed;
    }
  }

  void Cancel() override {
    cancelled_.store(true);
    Slots()[SlotIndexOf(number_)].arrived->Set();
  }

 private:
  const uint32_t number_;
  const HidBus::Access access_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

class WebHidBus::PathLock final : public DeviceLock {
 public:
  PathLock(std::shared_ptr<std::mutex> guard, std::shared_ptr<std::set<std::u16string>> held,
           std::u16string path)
      : guard_(std::move(guard)), held_(std::move(held)), path_(std::move(path)) {}
  ~PathLock() override {
    std::lock_guard<std::mutex> lock(*guard_);
    held_->erase(path_);
  }

 private:
  std::shared_ptr<std::mutex> guard_;
  std::shared_ptr<std::set<std::u16string>> held_;
  std::u16string path_;
};

Slot* SlotAt(uint32_t index) { return index < kSlotCount ? &Slots()[index] : nullptr; }

HidBus::ListResult WebHidBus::ListInterfaces(std::vector<std::u16string>& paths) {
  paths.clear();
  std::vector<char> text(1024);
  for (int round = 0; round < 4; ++round) {
    const int n = MAIN_THREAD_EM_ASM_INT({ return TarnixWebHid.list($0, $1); }, text.data(),
                                         static_cast<int>(text.size()));
    if (n < 0) {
      text.resize(static_cast<size_t>(-n) + 1);  // the list grew: room for it, and again
      continue;
    }
    std::string_view all(text.data(), static_cast<size_t>(n));
    while (!all.empty()) {
      const size_t end = all.find('\n');
      const std::string_view line = all.substr(0, end);
      if (!line.empty()) paths.push_back(base::Utf8ToUtf16(line));
      if (end == std::string_view::npos) break;
      all.remove_prefix(end + 1);
    }
    return ListResult::kListed;
  }
  return ListResult::kFailed;
}

bool WebHidBus::QueryIds(const std::u16string& path, HidIds& ids) {
  HidIdentity ignored;
  return QueryDevice(path, ids, ignored);
}

bool WebHidBus::QueryDevice(const std::u16string& path, HidIds& ids, HidIdentity& identity) {
  identity = HidIdentity{};
  const uint32_t number = NumberOf(path);
  if (number == 0) return false;
  char name[256] = {};
  const int both = MAIN_THREAD_EM_ASM_INT({ return TarnixWebHid.query($0, $1, $2); }, number, name,
                                          static_cast<int>(sizeof name));
  if (both < 0) return false;
  ids.vendorId = static_cast<uint16_t>(static_cast<uint32_t>(both) >> 16);
  ids.productId = static_cast<uint16_t>(both & 0xFFFF);
  identity.productName = base::PrintableText(base::Utf8ToUtf16(name));
  return true;
}

std::shared_ptr<HidFile> WebHidBus::Open(const std::u16string& path, Access access,
                                         uint32_t* error) {
  auto fail = [error](uint32_t code) {
    if (error) *error = code;
    return std::shared_ptr<HidFile>();
  };
  const uint32_t number = NumberOf(path);
  if (number == 0) return fail(error::kFileNotFound);
  Slot& slot = Slots()[SlotIndexOf(number)];
  slot.stateChanged->Reset();
  // Binds the slot and starts the browser's open; its end lands in the slot.
  const int started = MAIN_THREAD_EM_ASM_INT({ return TarnixWebHid.open($0, $1); }, number,
                                             static_cast<int>(SlotIndexOf(number)));
  if (!started) return fail(error::kFileNotFound);
  const uint64_t deadline = MonotonicMs() + kOpenTimeoutMs;
  for (;;) {
    if (!Bound(slot, number)) return fail(error::kDeviceNotConnected);
    const int32_t state = slot.openState.load(std::memory_order_acquire);
    if (state > 0) break;
    // The browser refused (the device is in use elsewhere, or its state is
    // changing): not a matter of the user's rights, which the browser asked.
    if (state < 0) return fail(error::kGenFailure);
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return fail(error::kTimeout);
    slot.stateChanged->Wait(static_cast<uint32_t>(deadline - now));
    slot.stateChanged->Reset();
  }
  if (slot.gone.load(std::memory_order_acquire) != 0) return fail(error::kDeviceNotConnected);
  if (error) *error = 0;
  return std::make_shared<WebHidFile>(number, access);
}

std::unique_ptr<DeviceLock> WebHidBus::Lock(const std::u16string& path, uint32_t* error) {
  std::lock_guard<std::mutex> lock(*lockGuard_);
  if (!locked_->insert(path).second) {
    if (error) *error = error::kBusy;
    return nullptr;
  }
  return std::make_unique<PathLock>(lockGuard_, locked_, path);
}

}  // namespace platform::web_hid

// Called by webhid_transport.js on the page's main thread. None of them
// takes a lock or waits.
using platform::web_hid::Slot;
using platform::web_hid::SlotAt;

extern "C" {

// A device is given a slot for its opens: what an earlier device left there
// is forgotten.
EMSCRIPTEN_KEEPALIVE void tarnix_webhid_bind(uint32_t index, uint32_t number) {
  Slot* slot = SlotAt(index);
  if (slot == nullptr) return;
  slot->openState.store(0, std::memory_order_release);
  slot->gone.store(0, std::memory_order_release);
  // Reports the device that was there did not get are not this one's.
  slot->outTail.store(slot->outHead.load(std::memory_order_acquire), std::memory_order_release);
  slot->device.store(number, std::memory_order_release);
  slot->arrived->Set();  // a reader of the device that was there gives up
  slot->stateChanged->Set();
}

EMSCRIPTEN_KEEPALIVE void tarnix_webhid_opened(uint32_t index, uint32_t number, int32_t state) {
  Slot* slot = SlotAt(index);
  if (slot == nullptr || slot->device.load(std::memory_order_acquire) != number) return;
  // Opened again: a send refused while it was closed (a run's last resend
  // after the page closed the device) says nothing of the device now.
  if (state > 0) slot->gone.store(0, std::memory_order_release);
  slot->openState.store(state > 0 ? 1 : -1, std::memory_order_release);
  slot->stateChanged->Set();
}

// Where the next report goes: null when the queue is full (the report is
// dropped) or the slot is another device's.
EMSCRIPTEN_KEEPALIVE uint8_t* tarnix_webhid_report_buffer(uint32_t index, uint32_t number) {
  Slot* slot = SlotAt(index);
  if (slot == nullptr || slot->device.load(std::memory_order_acquire) != number) return nullptr;
  const uint32_t head = slot->head.load(std::memory_order_relaxed);
  if (head - slot->tail.load(std::memory_order_acquire) >= platform::web_hid::kQueueDepth) {
    slot->dropped.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return slot->reports[head % platform::web_hid::kQueueDepth];
}

EMSCRIPTEN_KEEPALIVE void tarnix_webhid_report_commit(uint32_t index, uint32_t number,
                                                      uint32_t length) {
  Slot* slot = SlotAt(index);
  if (slot == nullptr || slot->device.load(std::memory_order_acquire) != number) return;
  const uint32_t head = slot->head.load(std::memory_order_relaxed);
  slot->lengths[head % platform::web_hid::kQueueDepth] =
      std::min<uint32_t>(length, platform::web_hid::kReportCapacity);
  slot->head.store(head + 1, std::memory_order_release);
  slot->arrived->Set();
}

// The next report of the slot's outbox (its length, then the report ID and
// the report), or null when it is empty; taken out by the pop.
EMSCRIPTEN_KEEPALIVE uint8_t* tarnix_webhid_outbox_peek(uint32_t index, uint32_t number) {
  Slot* slot = SlotAt(index);
  if (slot == nullptr || slot->device.load(std::memory_order_acquire) != number) return nullptr;
  const uint32_t tail = slot->outTail.load(std::memory_order_relaxed);
  if (tail == slot->outHead.load(std::memory_order_acquire)) return nullptr;
  return slot->outbox[tail % platform::web_hid::kOutboxDepth];
}

EMSCRIPTEN_KEEPALIVE void tarnix_webhid_outbox_pop(uint32_t index) {
  Slot* slot = SlotAt(index);
  if (slot == nullptr) return;
  slot->outTail.fetch_add(1, std::memory_order_release);
}

// The device went away, or the browser refused a send to it.
EMSCRIPTEN_KEEPALIVE void tarnix_webhid_gone(uint32_t index, uint32_t number) {
  Slot* slot = SlotAt(index);
  if (slot == nullptr || slot->device.load(std::memory_order_acquire) != number) return;
  slot->gone.store(1, std::memory_order_release);
  slot->arrived->Set();
  slot->stateChanged->Set();
}

}  // extern "C"
