#include "platform/thread.h"

#include <system_error>

#include "platform/error_codes.h"
#include "platform/last_error.h"

namespace platform {

std::unique_ptr<Thread> Thread::Start(std::function<uint32_t()> body) {
  std::unique_ptr<Thread> t(new Thread());
  t->finished_ = Event::Create(Event::Mode::kManualReset);
  if (!t->finished_) return nullptr;
  Thread* self = t.get();
  try {
    self->thread_ = std::thread([self, body = std::move(body)] {
      self->exitCode_ = body();
      self->finished_->Set();
    });
  } catch (const std::system_error&) {
    // The system refused another thread: it had no room for its stack or
    // no more threads to give (both "resource unavailable").
    SetLastSystemError(error::kNotEnoughMemory);
    return nullptr;
  }
  return t;
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

WaitResult Thread::Wait(uint32_t timeoutMs) {
  const WaitResult r = finished_->Wait(timeoutMs);
  // Joining right after the body's end costs nothing and gives a clean
  // happens-before for the exit code.
  if (r == WaitResult::kSignalled && thread_.joinable()) thread_.join();
  return r;
}

}  // namespace platform
