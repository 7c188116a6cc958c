// Events in a browser page. The core's threads are Web Workers sharing the
// page's memory; a worker sleeps in Atomics.wait (emscripten_futex_wait) and
// is woken by Atomics.notify.
//
// Every event is a word of memory (bit 0: set), and every waiter, whichever
// events it waits for, sleeps on one shared word, the bell: Set turns its
// event's bit on, then rings the bell (increments it and wakes every sleeper),
// and each woken waiter looks at its own events again. A waiter reads the
// bell before it looks at its events, so a Set that comes after the look has
// changed the bell and the sleep returns at once: no signal is missed. The few
// threads of a run (the page's command thread, the run's thread, the worker
// and the reader) make the wake-all cheap, and it makes a wait on several
// events as simple as a wait on one.
//
// Set and Reset take no lock and never wait, so the browser's main thread,
// which must never block, may set an event (a report arrived, the user
// closed a message); only the workers wait.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <climits>
#include <cmath>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/last_error.h"

namespace platform {
namespace {

constexpr uint32_t kSet = 1;

std::atomic<uint32_t> g_bell{0};

void RingBell() {
  g_bell.fetch_add(1, std::memory_order_seq_cst);
  emscripten_futex_wake(&g_bell, INT_MAX);
}

double NowMs() { return emscripten_get_now(); }

// Sleeps on the bell while it still reads `seen`, at most `timeoutMs`.
void SleepOnBell(uint32_t seen, double timeoutMs) {
  // Waiting is for the workers only; the page's main thread never gets here
  // (the core runs on workers, and the main thread only sets events).
  emscripten_futex_wait(&g_bell, seen, timeoutMs);
}

}  // namespace

std::unique_ptr<Event> Event::Create(Mode mode, bool initiallySet) {
  std::unique_ptr<Event> e(new Event(mode, 0));
  if (initiallySet) e->state_.store(kSet, std::memory_order_relaxed);
  return e;
}

Event::~Event() = default;

intptr_t Event::native() const { return reinterpret_cast<intptr_t>(this); }

void Event::Set() {
  state_.fetch_or(kSet, std::memory_order_seq_cst);
  RingBell();
}

void Event::Reset() { state_.fetch_and(~kSet, std::memory_order_seq_cst); }

bool Event::TryConsume() {
  if (mode_ == Mode::kManualReset) return (state_.load(std::memory_order_seq_cst) & kSet) != 0;
  uint32_t s = state_.load(std::memory_order_seq_cst);
  while (s & kSet) {
    if (state_.compare_exchange_weak(s, s & ~kSet, std::memory_order_seq_cst)) return true;
  }
  return false;
}

bool Event::WaitInMemory(uint32_t&, WaitResult&) { return false; }

WaitResult Event::Wait(uint32_t timeoutMs) {
  Event* self = this;
  const int r = WaitAny(&self, 1, timeoutMs);
  if (r == 0) return WaitResult::kSignalled;
  return r == -1 ? WaitResult::kTimeout : WaitResult::kFailed;
}

int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs) {
  if (count == 0) {
    SetLastSystemError(error::kInvalidParameter);
    return -2;
  }
  const double deadline = timeoutMs == kInfinite ? INFINITY : NowMs() + timeoutMs;
  for (;;) {
    const uint32_t seen = g_bell.load(std::memory_order_seq_cst);
    for (size_t i = 0; i < count; ++i) {
      if (events[i] && events[i]->TryConsume()) return static_cast<int>(i);
    }
    const double left = deadline - NowMs();
    if (left <= 0) return -1;
    SleepOnBell(seen, left);
  }
}

void SleepMs(uint32_t ms) {
  // A sleep nobody ends: a wait on the bell for a value it never holds would
  // return early on every ring, so sleep out the rest each time.
  const double deadline = NowMs() + ms;
  for (double left = ms; left > 0; left = deadline - NowMs()) {
    SleepOnBell(g_bell.load(std::memory_order_seq_cst), left);
  }
}

uint64_t MonotonicMs() { return static_cast<uint64_t>(NowMs()); }

}  // namespace platform
