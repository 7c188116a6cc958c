// The command line's commands. Each returns the process's exit status
// (reasons.h).
#pragma once

#include "arguments.h"

struct CommandContext {
  bool emulated = false;  // the bus lives in this program: look for devices often
};

int ListCommand(const Arguments& args);
int UpgradeCommand(const Arguments& args, const CommandContext& context);
int VersionCommand();

// Ends a running upgrade after the report in flight (Ctrl-C, SIGTERM,
// SIGHUP). Async-signal-safe.
void InterruptUpgrade();
