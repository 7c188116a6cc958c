/*
 * Runs posted messages and periodic timers on whichever thread calls RunUntil, sleeping on events
 * when neither is ready. The mutex guards the message queue alone; the timers have no lock and
 * belong to the loop's thread. Each pass runs one message or one tick and then asks `done` again,
 * and a timer gets its turn only when the queue is empty.
 */
#include "app/message_loop.h"

#include <algorithm>

MessageLoop::MessageLoop()
    : wake_(platform::Event::Create(platform::Event::Mode::kAutoReset)),
      interrupt_(platform::Event::Create(platform::Event::Mode::kManualReset)) {}

void MessageLoop::Post(std::function<void()> message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(message));
  }
  // The event stays set until a wait consumes it, so a post made just before the loop goes to
  // sleep still wakes it.
  wake_->Set();
}

void MessageLoop::StartTimer(const void* owner, uintptr_t id, uint32_t periodMs,
                             std::function<void()> tick) {
  StopTimer(owner, id);
  timers_.push_back(
      Timer{owner, id, periodMs, platform::MonotonicMs() + periodMs, std::move(tick)});
}

void MessageLoop::StopTimer(const void* owner, uintptr_t id) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.owner == owner && t.id == id; }),
                timers_.end());
}

void MessageLoop::Interrupt() { interrupt_->Set(); }

bool MessageLoop::Interrupted() const {
  return interrupt_->Wait(0) == platform::WaitResult::kSignalled;
}

bool MessageLoop::RunUntil(const std::function<bool()>& done, bool stopOnInterrupt) {
  while (!done()) {
    if (stopOnInterrupt && Interrupted()) return false;
    std::function<void()> message;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!posted_.empty()) {
        message = std::move(posted_.front());
        posted_.pop_front();
      }
    }
    if (message) {
      // Called with the lock released, so a message may itself post.
      message();
      continue;
    }
    const uint64_t now = platform::MonotonicMs();
    auto due = std::min_element(timers_.begin(), timers_.end(),
                                [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
    if (due != timers_.end() && due->dueMs <= now) {
      // Counted from now, not from the missed time, so a late loop does not fire a burst: with a
      // period of 100, a tick due at 1000 but run at 1350 comes next at 1450.
      due->dueMs = now + due->periodMs;
      auto tick = due->tick;  // the tick may stop or replace its own timer
      tick();
      continue;
    }
    const uint32_t waitMs =
        due == timers_.end() ? platform::kInfinite : static_cast<uint32_t>(due->dueMs - now);
    // The interrupt event stays set once set: wait on it only while it ends
    // the loop.
    platform::Event* events[2] = {wake_.get(), interrupt_.get()};
    platform::WaitAny(events, stopOnInterrupt ? 2 : 1, waitMs);
  }
  return true;
}
