// The message loop of a command that runs devices (upgrade, station), as an
// interrupt reaches it: while it exists, the command's interrupt (Ctrl-C,
// SIGTERM, SIGHUP) ends its RunUntil; one that came before it was made ends
// it at once.
#pragma once

#include <atomic>
#include <string>

#include "app/message_loop.h"

class CommandLoop {
 public:
  // `slot` is what the command's interrupt handler reads; `interrupted`
  // what it sets.
  CommandLoop(std::atomic<MessageLoop*>& slot, const std::atomic<bool>& interrupted);
  ~CommandLoop();
  CommandLoop(const CommandLoop&) = delete;
  CommandLoop& operator=(const CommandLoop&) = delete;

  bool Valid() const { return failure_.empty(); }
  // Why the system could not give the loop: the command's set-up failure.
  const std::string& Failure() const { return failure_; }
  MessageLoop& Loop() { return loop_; }

 private:
  std::atomic<MessageLoop*>& slot_;
  MessageLoop loop_;
  std::string failure_;
};
