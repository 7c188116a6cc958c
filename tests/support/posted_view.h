// A front end without a window for the core's tests: it hears nothing of the
// run's progress or result, and keeps the worker's hand-over for the test to
// deliver (Deliver) once `posted` is set, as a window's message loop would.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/run_observer.h"
#include "platform/event.h"

class PostedView final : public RunObserver, public RunThread {
 public:
  void Progress(int, int) override {}
  void Finished(const RunOutcome&) override {}
  void StartTicks(uint32_t, std::function<void()>) override {}
  void StopTicks() override {}
  void Post(std::function<void()> call) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call_ = std::move(call);
    }
    posted->Set();
  }
  // Runs the hand-over on the test's thread (the run's front-end thread).
  void Deliver() {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call = std::move(call_);
    }
    if (call) call();
  }

  std::unique_ptr<platform::Event> posted =
      platform::Event::Create(platform::Event::Mode::kManualReset);

 private:
  std::mutex mutex_;
  std::function<void()> call_;
};
