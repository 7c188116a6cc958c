// The command line's interrupt (Ctrl-C, SIGTERM, SIGHUP) as its commands
// see it: a flag, and the message loop of the command that runs devices,
// which the interrupt ends.
#pragma once

#include <atomic>

#include "app/message_loop.h"

std::atomic<bool>& Interrupted();
std::atomic<MessageLoop*>& InterruptedLoop();
