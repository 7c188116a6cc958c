// A command that refuses before any device is touched (a usage error found
// once every argument was read, an image it will not send): the last line on
// standard error and, for upgrade and station with --json, the summary that
// every such run ends with (docs/json-output.md).
#pragma once

#include <string>

#include "arguments.h"

// Returns `status`. `reasonCode` may be null. The summary's message is
// `lastLine`, or `summaryMessage` when given (a usage error's last line only
// points to --help; the line before it says what was wrong).
int Refuse(const Arguments& args, int status, const char* reasonCode, const std::string& lastLine,
           const std::string& summaryMessage = {});
