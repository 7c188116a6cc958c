#include "emulator/unit_streams.h"

#include <algorithm>
#include <chrono>

#include "inprocess/plugging.h"
#include "platform/event.h"

namespace emulator {
namespace {

// How often a slot whose units are swapped by hand looks whether the
// program is done with its unit: an operator's eye, quicker than any hand.
constexpr uint64_t kSwapLookMs = 2;
// How long the program must have left the unit closed to be done with it:
// a reconnection closes and opens it again at once.
constexpr uint64_t kSwapClosedMs = 20;

}  // namespace

StreamingBus::StreamingBus(std::shared_ptr<EmulatedBus> bus) : bus_(std::move(bus)) {}

StreamingBus::~StreamingBus() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.reset();  // joins
}

void StreamingBus::AddSlot(const DeviceConfig& config, uint32_t number) {
  Slot slot;
  slot.config = config;
  slot.number = number;
  slots_.push_back(std::move(slot));
}

bool StreamingBus::Start() {
  const uint64_t now = platform::MonotonicMs();
  for (Slot& slot : slots_) slot.nextArrivalMs = now + slot.config.appearMs;
  thread_ = platform::Thread::Start([this] {
    Loop();
    return 0u;
  });
  return thread_ != nullptr;
}

uint64_t StreamingBus::UnitsPlugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unitsPlugged_;
}

void StreamingBus::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    const uint64_t now = platform::MonotonicMs();
    const uint64_t next = Advance(now);
    lock.lock();
    if (stopping_) break;
    if (next == UINT64_MAX) {
      wake_.wait(lock);
    } else if (next > now) {
      wake_.wait_for(lock, std::chrono::milliseconds(next - now));
    }
  }
}

void StreamingBus::TakeOut(Slot& slot) {
  slot.unit->Unplug();
  bus_->RemoveDevice(slot.unit);
  slot.unit.reset();
  slot.closedSinceMs = 0;
}

void StreamingBus::PlugIn(Slot& slot, uint64_t now) {
  const uint64_t k = ++slot.plugged;
  // Texts appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about a
  // literal added to a temporary string.
  std::string suffix = "-";
  suffix += std::to_string(k);
  DeviceConfig c = slot.config;
  c.appearMs = 0;
  c.stream = StreamConfig{};
  c.serial = c.serial.value_or(EmulatedDevice::DefaultSerial(slot.number));
  if (!c.serial->empty()) *c.serial += suffix;
  // Each unit is a plugging of its own.
  c.plugging =
      c.plugging.value_or(inprocess::ProgramPluggingPrefix() + "-" + std::to_string(slot.number)) + suffix;
  c.seed = slot.config.seed + k * 0x9E3779B97F4A7C15ull + slot.number;
  if (!c.receivedPath.empty()) {
    c.receivedPath += '.';
    c.receivedPath += std::to_string(k);
  }
  slot.unit = bus_->AddDevice(c, slot.number);
  slot.arrivedMs = now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++unitsPlugged_;
  }
}

uint64_t StreamingBus::Advance(uint64_t now) {
  uint64_t next = UINT64_MAX;
  for (Slot& slot : slots_) {
    const StreamConfig& s = slot.config.stream;
    if (slot.unit) {
      bool out = false;
      // Under an operator (swap) stay-ms only takes out a unit the program
      // leaves alone: one it has opened is in use, however long that takes.
      const bool leftAlone = !s.swap || slot.unit->OpensEver() == 0;
      if (s.stayMs > 0 && leftAlone && now >= slot.arrivedMs + s.stayMs) out = true;
      if (!s.swap && now >= slot.arrivedMs + s.arriveEveryMs) out = true;
      if (s.swap) {
        // Done with it: the program opened it and has closed it again; or
        // it went away by itself (an unplug fault), and the operator sees
        // an empty slot. The unit itself counts its opens: the program may
        // open it the moment it is on the bus, before this thread looks.
        const bool opened = slot.unit->OpensEver() > 0;
        if (slot.unit->OpenReaders() > 0) {
          slot.closedSinceMs = 0;
        } else if (!slot.unit->IsPresent()) {
          out = true;
        } else if (opened) {
          if (slot.closedSinceMs == 0) slot.closedSinceMs = now;
          out = now >= slot.closedSinceMs + kSwapClosedMs;
        }
      }
      if (out) {
        TakeOut(slot);
        if (s.swap) slot.nextArrivalMs = now + s.swapMs;
      }
    }
    const bool more = s.units == 0 || slot.plugged < s.units;
    if (!slot.unit && more && now >= slot.nextArrivalMs) {
      PlugIn(slot, now);
      if (!s.swap) slot.nextArrivalMs = now + s.arriveEveryMs;
    }
    if (slot.unit) {
      if (s.swap) next = std::min(next, now + kSwapLookMs);
      if (s.stayMs > 0) next = std::min(next, slot.arrivedMs + s.stayMs);
      if (!s.swap) next = std::min(next, slot.arrivedMs + s.arriveEveryMs);
    } else if (more) {
      next = std::min(next, slot.nextArrivalMs);
    }
  }
  return next;
}

}  // namespace emulator
