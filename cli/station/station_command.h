// tarnix-upgrade-cli station: the flashing station (app/station.h) with the
// command line's board and lines, its log (--log) and its counters
// (--metrics).
#pragma once

#include "arguments.h"
#include "commands.h"

int StationCommand(const Arguments& args, const CommandContext& context);

// Ends a running station after the reports in flight (Ctrl-C, SIGTERM,
// SIGHUP). Async-signal-safe.
void InterruptStation();
