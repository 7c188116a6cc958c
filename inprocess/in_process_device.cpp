/*
 * Keeps one device's presence, open readers and pending reports under a single mutex. A write
 * reaches Answer through ReceiveWrite; what Answer schedules either goes straight to the readers'
 * inboxes or waits in a heap ordered by due time, which the delivery thread empties. The same
 * thread carries out timed returns after an unplug. Opening for reading registers an inbox with
 * its interface, and an unplug marks those inboxes gone and forgets them, so a handle from before
 * stays dead after the device returns. Locks are taken device first, then inbox.
 */
#include "inprocess/in_process_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "base/text.h"
#include "inprocess/inbox.h"
#include "platform/error_codes.h"

namespace inprocess {

// The reader table has at least one interface even when the shape gives 0 or fewer, so
// InjectInputReport can index interface 0.
InProcessDevice::InProcessDevice(const DeviceShape& shape, uint32_t number)
    : shape_(shape),
      number_(number),
      bornMs_(platform::MonotonicMs()),
      plugging_(shape.plugging),
      readers_(static_cast<size_t>(std::max(1, shape.interfaces))) {
  // A late device starts away with a count of 0; DeliveryLoop raises it to 1 when bornMs_ +
  // appearMs is reached.
  if (shape.appearMs > 0) {
    present_ = false;
    pluggings_ = 0;
    replugAtMs_ = bornMs_ + shape.appearMs;
  }
  // Started last, since the loop reads the fields set above. It can run before a derived
  // constructor has finished, so the loop must call no virtual method.
  deliverer_ = platform::Thread::Start([this] {
    DeliveryLoop();
    return 0u;
  });
}

InProcessDevice::~InProcessDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that the loop cannot miss it between testing stopping_ and starting to
    // wait.
    stopping_ = true;
  }
  wake_.notify_all();
  deliverer_.reset();  // joins
}

std::string InProcessDevice::DefaultSerial(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "EMU%04u", number);
  return text;
}

std::u16string InProcessDevice::PathOf(int interfaceIndex) const {
  // A short label that a shell takes as it is.
  std::string text = "emu:" + std::to_string(number_);
  if (interfaceIndex > 0) text += "/input" + std::to_string(interfaceIndex);
  return std::u16string(text.begin(), text.end());
}

platform::HidIdentity InProcessDevice::IdentityOf(int interfaceIndex) const {
  char part[16];
  std::snprintf(part, sizeof part, "/input%d", interfaceIndex);
  platform::HidIdentity identity;
  identity.serial = base::Utf8ToUtf16(shape_.serial.value_or(DefaultSerial(number_)));
  identity.productName = base::Utf8ToUtf16(shape_.productName.value_or("Tarnix emulated device"));
  const std::string location = shape_.location.value_or("emu-" + std::to_string(number_));
  // An explicitly empty location stays empty on every interface.
  identity.location = location.empty() ? u"" : base::Utf8ToUtf16(location + part);
  return identity;
}

void InProcessDevice::TakePlugging(std::string plugging) {
  if (!plugging_) plugging_ = std::move(plugging);
}

bool InProcessDevice::IsPresent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

uint32_t InProcessDevice::Pluggings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pluggings_;
}

int InProcessDevice::OpenReaders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& list : readers_) {
    // A closed handle leaves an expired entry behind until the next read open on that interface or
    // an unplug, so the list's size would count too many.
    for (const auto& weak : list) n += weak.expired() ? 0 : 1;
  }
  return n;
}

uint64_t InProcessDevice::OpensEver() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opensEver_;
}

InProcessDevice::Counts InProcessDevice::CountsNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void InProcessDevice::ClearCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_ = Counts{};
}

void InProcessDevice::UnplugLocked() {
  if (!present_) return;
  present_ = false;
  ++counts_.unplugs;
  for (auto& list : readers_) {
    for (auto& weak : list) {
      if (auto inbox = weak.lock()) inbox->MarkGone();
    }
    list.clear();
  }
  queue_.clear();
  // With a replugMs of 0 no time is set and the device stays away until Replug. The wake-up lets a
  // thread that waits without a deadline take up the new one.
  if (shape_.replugMs > 0) {
    replugAtMs_ = platform::MonotonicMs() + shape_.replugMs;
    wake_.notify_all();
  }
}

void InProcessDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  UnplugLocked();
}

void InProcessDevice::Replug() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a real return counts. Clearing replugAtMs_ below also calls off a timed return that is
  // still pending.
  if (!present_) ++pluggings_;
  present_ = true;
  replugAtMs_ = 0;
}

void InProcessDevice::InjectInputReport(const ReportBytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Goes past the queue, so it overtakes reports scheduled for later.
  if (present_) Deliver(0, report);
}

bool InProcessDevice::OpenInterface(int interfaceIndex, platform::HidBus::Access access,
                                    std::shared_ptr<Inbox>& inbox, uint32_t* error) {
  inbox.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.openAttempts;
  if (!present_ || interfaceIndex < 0 || static_cast<size_t>(interfaceIndex) >= readers_.size()) {
    if (error) *error = platform::error::kFileNotFound;
    return false;
  }
  if (shape_.openError != 0) {
    if (error) *error = shape_.openError;
    return false;
  }
  ++counts_.opens;
  ++opensEver_;
  if (access == platform::HidBus::Access::kRead) {
    inbox = std::make_shared<Inbox>();
    if (!inbox->IsValid()) {
      inbox.reset();
      if (error) *error = platform::error::kNotEnoughMemory;
      return false;
    }
    auto& list = readers_[static_cast<size_t>(interfaceIndex)];
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
               list.end());
    list.push_back(inbox);
    // Called once the inbox is registered, so a report that an override schedules without delay
    // already reaches the new reader.
    ReaderOpened(interfaceIndex);
  }
  if (error) *error = platform::error::kSuccess;
  return true;
}

InProcessDevice::WriteResult InProcessDevice::ReceiveWrite(int interfaceIndex, const uint8_t* data,
                                                           size_t length) {
  Lock lock(mutex_);
  if (!present_) return WriteResult::Failed(platform::error::kDeviceNotConnected);
  return Answer(lock, interfaceIndex, data, length);
}

void InProcessDevice::Deliver(int interfaceIndex, const ReportBytes& report) {
  for (auto& weak : readers_[static_cast<size_t>(interfaceIndex)]) {
    if (auto inbox = weak.lock()) inbox->Push(report);
  }
}

uint64_t InProcessDevice::Schedule(int interfaceIndex, const ReportBytes& report,
                                   uint32_t delayMs, uint64_t notBeforeMs) {
  const uint64_t now = platform::MonotonicMs();
  uint64_t due = std::max(now + delayMs, notBeforeMs);
  if (shape_.frameMs > 0) {
    // The next frame boundary counted from the device's start.
    const uint64_t since = due - bornMs_;
    // Moves to a later boundary even when the time falls on one: with a start of 1000 and frames
    // of 8 ms, 1008 and 1013 both become 1016.
    due = bornMs_ + (since / shape_.frameMs + 1) * shape_.frameMs;
  }
  if (due <= now && shape_.frameMs == 0) {
    Deliver(interfaceIndex, report);
    return 0;
  }
  // The order number breaks ties, which a heap alone does not: of two reports due at 1040, the one
  // scheduled first leaves first.
  queue_.push_back(Scheduled{due, nextOrder_++, interfaceIndex, report});
  std::push_heap(queue_.begin(), queue_.end(), std::greater<Scheduled>());
  // The new report may be due before whatever the thread is waiting for.
  wake_.notify_all();
  return due - now;
}

void InProcessDevice::DeliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const uint64_t now = platform::MonotonicMs();
    if (!present_ && replugAtMs_ != 0 && now >= replugAtMs_) {
      ++pluggings_;
      present_ = true;
      replugAtMs_ = 0;
    }
    while (!queue_.empty() && queue_.front().dueMs <= now) {
      std::pop_heap(queue_.begin(), queue_.end(), std::greater<Scheduled>());
      const Scheduled s = queue_.back();
      queue_.pop_back();
      if (present_) Deliver(s.interfaceIndex, s.report);
    }
    uint64_t next = UINT64_MAX;
    if (!queue_.empty()) next = queue_.front().dueMs;
    if (!present_ && replugAtMs_ != 0) next = std::min(next, replugAtMs_);
    if (next == UINT64_MAX) {
      wake_.wait(lock);
    } else {
      // The clock is read again because delivering took time; a deadline that has passed meanwhile
      // skips the wait and goes round the loop at once.
      const uint64_t n = platform::MonotonicMs();
      if (next > n) wake_.wait_for(lock, std::chrono::milliseconds(next - n));
    }
  }
}

}  // namespace inprocess
