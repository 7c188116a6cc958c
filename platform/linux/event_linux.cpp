// Events on Linux start out as a word of memory and become eventfd counters
// when a descriptor is asked for.
//
// In memory, Set turns bit 0 on and calls FUTEX_WAKE only when the word counts
// sleeping waiters; Reset turns it off; a wait observes (manual-reset) or takes
// (auto-reset) the bit, and sleeps in FUTEX_WAIT on the word while it is off.
// Handing an answer from the reader thread to a waiting worker costs one wake
// and one wait, and setting or resetting an event that nobody waits on (a
// write's completion event) costs no system call at all.
//
// As a descriptor, set writes 1, reset drains the counter, and a wait is
// poll() for readability, so the event can be polled together with a device.
// An auto-reset wait takes the signal by reading the counter; if another
// waiter took it first the read fails with EAGAIN and the wait goes on.
//
// The switch happens once, on the first native() or wait on several events,
// under a lock: the signal is carried over to the counter before the word
// says "descriptor", and sleepers on the word are woken to wait on the
// descriptor instead. Set and Reset read the word's mode in the same atomic
// operation that changes the bit, so each lands either before the switch
// (and is carried over) or after it (and goes to the counter).
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/linux/errno_code.h"
#include "platform/tsan_annotations.h"

namespace platform {
namespace {

constexpr uint32_t kSet = 1;
constexpr uint32_t kDescriptor = 2;
constexpr uint32_t kSleeper = 4;  // one thread asleep on the word

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op | FUTEX_PRIVATE_FLAG, value,
                 timeout, nullptr, 0);
}

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::mutex& SwitchLock() {
  static std::mutex lock;
  return lock;
}

void WriteOne(int fd) {
  const uint64_t one = 1;
  // A full counter (never reached in practice) still reads as signalled.
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

// Auto-reset: takes the counter's signal if it is still there. Several sets
// before one wait collapse into one signal, as with any event.
bool ConsumeCounter(int fd) {
  uint64_t value;
  return read(fd, &value, sizeof value) == sizeof value;
}

void Drain(int fd) {
  uint64_t value;
  ssize_t ignored = read(fd, &value, sizeof value);
  (void)ignored;
}

// Remaining time of a wait that began at `start`; -1 means no limit.
int RemainingMs(uint32_t timeoutMs, uint64_t start) {
  if (timeoutMs == kInfinite) return -1;
  const uint64_t elapsed = MonotonicMs() - start;
  return elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
}

// poll() on the events' descriptors; they have all switched already.
int PollWait(Event* const* events, size_t count, uint32_t timeoutMs) {
  constexpr size_t kMax = 8;
  const uint64_t start = MonotonicMs();
  pollfd fds[kMax];
  for (;;) {
    for (size_t i = 0; i < count; ++i) {
      fds[i] = pollfd{static_cast<int>(events[i]->native()), POLLIN, 0};
    }
    const int n = poll(fds, count, RemainingMs(timeoutMs, start));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    if (n == 0) return -1;
    for (size_t i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      if (events[i]->mode() == Event::Mode::kManualReset || ConsumeCounter(fds[i].fd)) {
        TARNIX_HAPPENS_AFTER(events[i]);
        return static_cast<int>(i);
      }
    }
    if (RemainingMs(timeoutMs, start) == 0) return -1;
  }
}

}  // namespace

std::unique_ptr<Event> Event::Create(Mode mode, bool initiallySet) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    SetLastSystemError(ErrorFromErrno(errno));
    return nullptr;
  }
  std::unique_ptr<Event> e(new Event(mode, fd));
  e->state_.store(initiallySet ? kSet : 0, std::memory_order_relaxed);
  return e;
}

Event::~Event() { close(static_cast<int>(native_)); }

intptr_t Event::native() const {
  if (state_.load(std::memory_order_acquire) & kDescriptor) return native_;
  std::lock_guard<std::mutex> lock(SwitchLock());
  const int fd = static_cast<int>(native_);
  bool counted = false;  // the counter is 0 while the word holds the state
  uint32_t w = state_.load(std::memory_order_acquire);
  while ((w & kDescriptor) == 0) {
    const bool set = (w & kSet) != 0;
    if (set != counted) {
      set ? WriteOne(fd) : Drain(fd);
      counted = set;
    }
    if (state_.compare_exchange_weak(w, w | kDescriptor, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      if (w >= kSleeper) Futex(state_, FUTEX_WAKE, INT_MAX, nullptr);
      break;
    }
  }
  return native_;
}

void Event::Set() {
  TARNIX_HAPPENS_BEFORE(this);
  const uint32_t before = state_.fetch_or(kSet, std::memory_order_acq_rel);
  if (before & kDescriptor) {
    WriteOne(static_cast<int>(native_));
  } else if ((before & kSet) == 0 && before >= kSleeper) {
    Futex(state_, FUTEX_WAKE, mode_ == Mode::kAutoReset ? 1 : INT_MAX, nullptr);
  }
}

void Event::Reset() {
  const uint32_t before = state_.fetch_and(~kSet, std::memory_order_acq_rel);
  if (before & kDescriptor) Drain(static_cast<int>(native_));
}

bool Event::TryConsume() { return ConsumeCounter(static_cast<int>(native())); }

bool Event::WaitInMemory(uint32_t& timeoutMs, WaitResult& result) {
  uint64_t start = 0;  // taken once the wait has to sleep with a limit
  uint32_t w = state_.load(std::memory_order_acquire);
  for (;;) {
    if (w & kDescriptor) {
      if (timeoutMs != kInfinite && start != 0) {
        const uint64_t elapsedMs = (MonotonicNs() - start) / 1000000u;
        timeoutMs = elapsedMs >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(elapsedMs);
      }
      return false;
    }
    if (w & kSet) {
      if (mode_ == Mode::kManualReset ||
          state_.compare_exchange_weak(w, w & ~kSet, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        TARNIX_HAPPENS_AFTER(this);
        result = WaitResult::kSignalled;
        return true;
      }
      continue;  // w holds the word as it is now
    }
    timespec limit{};
    if (timeoutMs != kInfinite) {
      const uint64_t now = MonotonicNs();
      if (start == 0) start = now;
      const uint64_t total = static_cast<uint64_t>(timeoutMs) * 1000000u;
      const uint64_t elapsed = now - start;
      if (elapsed >= total) {
        result = WaitResult::kTimeout;
        return true;
      }
      const uint64_t left = total - elapsed;
      limit.tv_sec = static_cast<time_t>(left / 1000000000u);
      limit.tv_nsec = static_cast<long>(left % 1000000000u);
    }
    // Count this thread as a sleeper, then sleep unless the word has changed
    // since: a Set in between makes FUTEX_WAIT return at once.
    if (!state_.compare_exchange_weak(w, w + kSleeper, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      continue;
    }
    Futex(state_, FUTEX_WAIT, w + kSleeper, timeoutMs == kInfinite ? nullptr : &limit);
    // Woken, timed out, interrupted or the word moved on: look again.
    w = state_.fetch_sub(kSleeper, std::memory_order_acq_rel) - kSleeper;
  }
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  WaitResult result = WaitResult::kFailed;
  uint32_t left = timeoutMs;
  if (WaitInMemory(left, result)) return result;
  Event* self = this;
  const int r = PollWait(&self, 1, left);
  if (r == 0) return WaitResult::kSignalled;
  return r == -1 ? WaitResult::kTimeout : WaitResult::kFailed;
}

int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs) {
  constexpr size_t kMax = 8;
  if (count == 0 || count > kMax) return -2;
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return -2;
  }
  if (count == 1) {
    const WaitResult r = events[0]->Wait(timeoutMs);
    if (r == WaitResult::kSignalled) return 0;
    return r == WaitResult::kTimeout ? -1 : -2;
  }
  // Several events at once: each goes over to its descriptor, for poll().
  for (size_t i = 0; i < count; ++i) events[i]->native();
  return PollWait(events, count, timeoutMs);
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform
