/*
 * Holds the process-wide interrupt flag and loop pointer, which commands reach by reference.
 */
#include "interrupts.h"

#include "commands.h"

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<MessageLoop*> g_loop{nullptr};

}  // namespace

std::atomic<bool>& Interrupted() { return g_interrupted; }
std::atomic<MessageLoop*>& InterruptedLoop() { return g_loop; }

void InterruptCommands() {
  // The flag is set first, so a command woken by its loop already finds it set.
  g_interrupted.store(true);
  if (MessageLoop* loop = g_loop.load()) loop->Interrupt();
}
