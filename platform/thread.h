// A thread whose end can be waited for with a time limit, like a kernel
// thread handle. Destroying the object waits for the body to return, so no
// thread outlives the object that started it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"

namespace platform {

class Thread {
 public:
  // Starts `body` at once; null when no thread could be made, with the
  // reason in LastSystemError().
  static std::unique_ptr<Thread> Start(std::function<uint32_t()> body);

  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits for the body to return.
  WaitResult Wait(uint32_t timeoutMs);
  // The body's result; meaningful once Wait has returned kSignalled.
  uint32_t exitCode() const { return exitCode_; }

 private:
  Thread() = default;
  std::unique_ptr<Event> finished_;
  uint32_t exitCode_ = 0;
  std::thread thread_;
};

}  // namespace platform
