// Kernel events, the synchronisation object the whole system is built on:
// manual-reset or auto-reset, set and reset from any thread, waited on with or
// without a time limit, alone or several at once. A device read can wait on an
// event together with the device, which is how another thread ends a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#ifndef _WIN32
#include <atomic>
#endif

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { kSignalled, kTimeout, kFailed };

class Event {
 public:
  enum class Mode { kManualReset, kAutoReset };

  // Null when the system cannot make one, with the reason in
  // LastSystemError(); callers treat a null event as absent.
  static std::unique_ptr<Event> Create(Mode mode, bool initiallySet = false);

  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // An auto-reset event releases one wait per Set and is reset by that wait.
  WaitResult Wait(uint32_t timeoutMs);

  Mode mode() const { return mode_; }
  // The system object behind the event, for the device back ends of this layer.
#ifdef _WIN32
  intptr_t native() const { return native_; }
#else
  // On Linux an event lives in a word of memory (set, reset and a lone wait
  // are a few atomic operations and, only when a thread sleeps or must be
  // woken, a futex call) until something needs a descriptor to poll: from
  // the first call of native() or a wait on several events on, it is an
  // eventfd, which the device reads poll together with the device.
  intptr_t native() const;
#endif

 private:
  Event(Mode mode, intptr_t native) : mode_(mode), native_(native) {}
  friend int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs);
  bool TryConsume();  // auto-reset: takes the signal if it is there

  Mode mode_;
  intptr_t native_;
#ifndef _WIN32
  // A wait on the word. False once the event lives in its eventfd: the wait
  // goes on there, with `timeoutMs` reduced to the time left.
  bool WaitInMemory(uint32_t& timeoutMs, WaitResult& result);
  // Bit 0: set; bit 1: the eventfd holds the state from now on; the bits
  // above count the threads asleep on the word.
  mutable std::atomic<uint32_t> state_{0};
#endif
#ifdef __EMSCRIPTEN__
  // The words of the threads waiting for this event (event_web.cpp): Set
  // wakes those and no other thread.
  static constexpr size_t kWaiterSlots = 4;
  std::atomic<std::atomic<uint32_t>*> waiters_[kWaiterSlots] = {};
  friend struct WaitRegistration;
#endif
};

// Waits until one of `events` is signalled and returns its index (the lowest
// when several are); -1 on time-out, -2 on failure. Consumes the signal of an
// auto-reset event that it returns.
int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs);

void SleepMs(uint32_t ms);

// Milliseconds of a steady clock, for measuring waits.
uint64_t MonotonicMs();

}  // namespace platform
