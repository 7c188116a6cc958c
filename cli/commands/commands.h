// The command line's commands. Each returns the process's exit status
// (reasons.h).
#pragma once

#include <string>

#include "arguments.h"

struct CommandContext {
  bool emulated = false;  // the bus lives in this program: look for devices often
};

int ListCommand(const Arguments& args);
int UpgradeCommand(const Arguments& args, const CommandContext& context);
int VersionCommand();

// The system could not give what a command needs before it starts (the
// emulated devices' threads): `why` on standard error, and for an upgrade
// its last line and summary as for a run that could not be started.
int SetUpFailed(const Arguments& args, const std::string& why);

// Ends a running upgrade after the report in flight, and a list at the next
// interface (Ctrl-C, SIGTERM, SIGHUP). Async-signal-safe.
void InterruptUpgrade();
