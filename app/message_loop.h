// A message loop for front ends without a window system (the command line):
// messages posted from any thread run on the loop's thread, in order, and
// periodic timers fire there too. The loop waits on one event, which an
// interrupt (Ctrl-C) can also set.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/run_observer.h"
#include "platform/event.h"

class MessageLoop {
 public:
  MessageLoop();
  // False when its events could not be made (platform::LastSystemError()
  // says why): such a loop must not be run.
  bool Valid() const { return wake_ && interrupt_; }

  // Any thread; never waits for the loop.
  void Post(std::function<void()> message);

  // Loop thread only. A timer with the same owner and id is replaced.
  void StartTimer(const void* owner, uintptr_t id, uint32_t periodMs, std::function<void()> tick);
  void StopTimer(const void* owner, uintptr_t id);

  // Runs messages and timers until `done` returns true (checked after each
  // message or tick) or, unless `stopOnInterrupt` is false, Interrupt() is
  // called. False when interrupted. A front end that has asked its runs to
  // stop runs the loop on, ignoring the interrupt, until their results are in.
  bool RunUntil(const std::function<bool()>& done, bool stopOnInterrupt = true);

  // Async-signal-safe: ends RunUntil at its next wake-up.
  void Interrupt();
  bool Interrupted() const;

 private:
  struct Timer {
    const void* owner;
    uintptr_t id;
    uint32_t periodMs;
    uint64_t dueMs;
    std::function<void()> tick;
  };

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<Timer> timers_;
  std::unique_ptr<platform::Event> wake_;       // auto-reset: something was posted
  std::unique_ptr<platform::Event> interrupt_;  // manual-reset
};

// A run's thread over a message loop, for a program without a window system:
// the run's ticks are a timer of the loop (every `ticksMs` when given, the
// run's own period otherwise), its posts the loop's messages.
class LoopThread final : public RunThread {
 public:
  explicit LoopThread(MessageLoop& loop, uint32_t ticksMs = 0) : loop_(loop), ticksMs_(ticksMs) {}
  ~LoopThread() override { StopTicks(); }
  void StartTicks(uint32_t periodMs, std::function<void()> tick) override {
    loop_.StartTimer(this, 0, ticksMs_ != 0 ? ticksMs_ : periodMs, std::move(tick));
  }
  void StopTicks() override { loop_.StopTimer(this, 0); }
  void Post(std::function<void()> call) override { loop_.Post(std::move(call)); }

 private:
  MessageLoop& loop_;
  const uint32_t ticksMs_;
};
