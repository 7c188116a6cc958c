/*
 * Publishes a working message loop through a shared slot and clears the slot on destruction.
 */
#include "command_loop.h"

#include "platform/last_error.h"
#include "platform/system_error_text.h"

CommandLoop::CommandLoop(std::atomic<MessageLoop*>& slot, const std::atomic<bool>& interrupted)
    : slot_(slot) {
  if (!loop_.Valid()) {
    failure_ = "tarnix-upgrade-cli: no message loop (" +
               platform::SystemErrorText(platform::LastSystemError()) + ")";
    return;
  }
  slot_.store(&loop_);
  // Read after the store, so an interrupt arriving between the two is not lost.
  if (interrupted.load()) loop_.Interrupt();
}

CommandLoop::~CommandLoop() {
  if (Valid()) slot_.store(nullptr);
}
