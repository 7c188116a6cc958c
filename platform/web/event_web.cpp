// Events in a browser page. The core's threads are Web Workers sharing the
// page's memory; a worker sleeps in Atomics.wait (emscripten_futex_wait) and
// is woken by Atomics.notify.
//
// An event is a word of memory (bit 0: set). Each thread that waits has a
// word of its own, and a wait puts that word into the event's list of
// waiters (into each event's list, for a wait on several): Set turns the
// event's bit on, then bumps and wakes the words in its list, and only
// those. A waiter reads its word before it looks at its events, so a Set
// that comes after the look has changed the word and the sleep returns at
// once: no signal is missed. Setting an event that nobody waits for costs
// no wake at all. (Waking every waiting thread on every Set would do too,
// but on one emulated processor the wasted wake-ups of the page's idle
// threads cost more than a report's whole round trip.)
//
// Set and Reset take no lock and never wait, so the browser's main thread,
// which must never block, may set an event (a report arrived, the user
// closed a message); only the workers wait.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/last_error.h"

namespace platform {
namespace {

constexpr uint32_t kSet = 1;

// The waiters' words: static, so that a Set that still holds a word of a
// thread that has gone writes to memory that exists (its next owner gets one
// spurious wake-up, which every wait tolerates).
constexpr size_t kWordCount = 64;
std::atomic<uint32_t> g_words[kWordCount];
std::atomic<uint32_t> g_wordTaken[kWordCount];

struct ThreadWord {
  int index = -1;
  ThreadWord() {
    for (size_t i = 0; i < kWordCount; ++i) {
      if (g_wordTaken[i].exchange(1) == 0) {
        index = static_cast<int>(i);
        break;
      }
    }
  }
  ~ThreadWord() {
    if (index >= 0) g_wordTaken[index].store(0);
  }
};

// The calling thread's word; null when all are taken (the wait then looks
// at its events every few milliseconds instead).
std::atomic<uint32_t>* MyWord() {
  thread_local ThreadWord word;
  return word.index >= 0 ? &g_words[word.index] : nullptr;
}

constexpr double kPollMs = 5;

double NowMs() { return emscripten_get_now(); }

}  // namespace

// A wait's entries in its events' lists of waiters, taken out again at its
// end. False from Add when an event's list is full.
struct WaitRegistration {
  Event* const* events;
  size_t count;
  std::atomic<uint32_t>* word;

  bool Add() {
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
      if (events[i] == nullptr) continue;
      bool placed = false;
      for (auto& slot : events[i]->waiters_) {
        std::atomic<uint32_t>* empty = nullptr;
        if (slot.compare_exchange_strong(empty, word, std::memory_order_seq_cst)) {
          placed = true;
          break;
        }
      }
      all = all && placed;
    }
    return all;
  }
  void Remove() {
    for (size_t i = 0; i < count; ++i) {
      if (events[i] == nullptr) continue;
      for (auto& slot : events[i]->waiters_) {
        std::atomic<uint32_t>* mine = word;
        if (slot.compare_exchange_strong(mine, nullptr, std::memory_order_seq_cst)) break;
      }
    }
  }
};

std::unique_ptr<Event> Event::Create(Mode mode, bool initiallySet) {
  std::unique_ptr<Event> e(new Event(mode, 0));
  e->native_ = reinterpret_cast<intptr_t>(e.get());  // an event is its own object here
  if (initiallySet) e->state_.store(kSet, std::memory_order_relaxed);
  return e;
}

Event::~Event() = default;

intptr_t Event::native() const { return native_; }

void Event::Set() {
  state_.fetch_or(kSet, std::memory_order_seq_cst);
  for (auto& slot : waiters_) {
    if (std::atomic<uint32_t>* word = slot.load(std::memory_order_seq_cst)) {
      word->fetch_add(1, std::memory_order_seq_cst);
      emscripten_futex_wake(word, INT_MAX);
    }
  }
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
  auto look = [&]() -> int {
    for (size_t i = 0; i < count; ++i) {
      if (events[i] && events[i]->TryConsume()) return static_cast<int>(i);
    }
    return -1;
  };
  int found = look();
  if (found >= 0 || timeoutMs == 0) return found;
  std::atomic<uint32_t>* word = MyWord();
  static std::atomic<uint32_t> unused{0};
  WaitRegistration registration{events, count, word ? word : &unused};
  // Without a word of its own in every list, the wait looks every few ms.
  const bool woken = word != nullptr && registration.Add();
  for (;;) {
    const uint32_t seen = registration.word->load(std::memory_order_seq_cst);
    found = look();
    if (found >= 0) break;
    const double left = deadline - NowMs();
    if (left <= 0) break;
    emscripten_futex_wait(registration.word, seen, woken ? left : std::min(left, kPollMs));
  }
  if (word != nullptr) registration.Remove();
  return found;
}

void SleepMs(uint32_t ms) {
  // A word nobody bumps: the sleep ends by its time-out.
  static std::atomic<uint32_t> never{0};
  const double deadline = NowMs() + ms;
  for (double left = ms; left > 0; left = deadline - NowMs()) {
    emscripten_futex_wait(&never, 0, left);
  }
}

uint64_t MonotonicMs() { return static_cast<uint64_t>(NowMs()); }

}  // namespace platform
