// Events on Linux are eventfd counters: set writes 1, reset drains the counter,
// and a wait is poll() for readability, so an event can be polled together
// with a device descriptor. An auto-reset wait takes the signal by reading the
// counter; if another waiter took it first the read fails with EAGAIN and the
// wait goes on.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/event.h"
#include "platform/tsan_annotations.h"

namespace platform {
namespace {

int Fd(const Event& e) { return static_cast<int>(e.native()); }

// Remaining time of a wait that began at `start`; -1 means no limit.
int RemainingMs(uint32_t timeoutMs, uint64_t start) {
  if (timeoutMs == kInfinite) return -1;
  const uint64_t elapsed = MonotonicMs() - start;
  return elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
}

}  // namespace

std::unique_ptr<Event> Event::Create(Mode mode, bool initiallySet) {
  const int fd = eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Event>(new Event(mode, fd));
}

Event::~Event() { close(Fd(*this)); }

void Event::Set() {
  TARNIX_HAPPENS_BEFORE(this);
  const uint64_t one = 1;
  // A full counter (never reached in practice) still reads as signalled.
  ssize_t ignored = write(Fd(*this), &one, sizeof one);
  (void)ignored;
}

void Event::Reset() {
  uint64_t value;
  ssize_t ignored = read(Fd(*this), &value, sizeof value);
  (void)ignored;
}

bool Event::TryConsume() {
  uint64_t value;
  // Several sets before one wait collapse into one signal, as with any event.
  return read(Fd(*this), &value, sizeof value) == sizeof value;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  Event* self = this;
  const int r = WaitAny(&self, 1, timeoutMs);
  if (r == 0) return WaitResult::kSignalled;
  return r == -1 ? WaitResult::kTimeout : WaitResult::kFailed;
}

int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs) {
  constexpr size_t kMax = 8;
  if (count == 0 || count > kMax) return -2;
  const uint64_t start = MonotonicMs();
  pollfd fds[kMax];
  for (;;) {
    for (size_t i = 0; i < count; ++i) {
      if (events[i] == nullptr) return -2;
      fds[i] = pollfd{Fd(*events[i]), POLLIN, 0};
    }
    const int n = poll(fds, count, RemainingMs(timeoutMs, start));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    if (n == 0) return -1;
    for (size_t i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      if (events[i]->mode() == Event::Mode::kManualReset || events[i]->TryConsume()) {
        TARNIX_HAPPENS_AFTER(events[i]);
        return static_cast<int>(i);
      }
    }
    if (RemainingMs(timeoutMs, start) == 0) return -1;
  }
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
