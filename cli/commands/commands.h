// The command line's commands. Each decides into values: it hands the events
// of its runs to the output forms as they come (render/renderer.h) and
// returns its verdict (outcome/verdict.h), which the caller renders.
#pragma once

#include <string>

#include "arguments.h"
#include "outcome/verdict.h"
#include "render/forms.h"

struct CommandContext {
  bool emulated = false;  // the bus lives in this program: look for devices often
};

Verdict HelpCommand(Renderer& forms);
Verdict VersionCommand(Renderer& forms);
// `list --supported`: the family's products this build serves, from the
// device catalogue (devices/family.h), whether or not any is plugged in.
Verdict SupportedCommand(Renderer& forms);
Verdict ListCommand(Renderer& forms);
Verdict UpgradeCommand(const Arguments& args, const CommandContext& context, Forms& forms);
// tarnix-upgrade-cli station: the flashing station (app/station.h) with its
// log (--log) and its counters (--metrics).
Verdict StationCommand(const Arguments& args, const CommandContext& context, Forms& forms);

// The system could not give what a command needs before it starts (the
// emulated devices' threads): `why` on standard error, and for an upgrade
// its last line and summary as for a run that could not be started.
Verdict SetUpFailure(const Arguments& args, const std::string& why);

// Ends a running upgrade or station after the reports in flight, and a list
// at the next interface (Ctrl-C, SIGTERM, SIGHUP). Async-signal-safe.
void InterruptCommands();
