// What a command came to, decided before anything is written: its exit
// status, its reason and last line, the counts of its summary, and the lines
// that explain a refusal (what was wrong, the devices present). Every
// command ends with one verdict, rendered once by Conclude: the lines, the
// JSON summary that upgrade and station end --json with
// (docs/json-output.md), a batch's count line, and the last line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"

struct Verdict {
  int status = 0;
  const char* reason = nullptr;  // none for a success
  std::string lastLine;
  // The summary's message when it is not the last line (a usage error's
  // last line only points to --help; the line before it says what was wrong).
  std::string summaryMessage;
  std::vector<std::string> explanation;  // lines on standard error before the summary
  uint64_t devices = 0;
  uint64_t complete = 0;
  // A station's counts besides (its summary has them, zero or not).
  uint64_t failed = 0;
  uint64_t refused = 0;
  uint64_t unknown = 0;
  // An upgrade's runs were decided: with --all, the batch's count in words
  // precedes the last line.
  bool batchLine = false;
};

// A refusal before any device is touched (a usage error found once every
// argument was read, an image it will not send, a set-up the system could
// not give): `why` explains it. `lastLine` defaults to `why`.
Verdict Refusal(int status, const char* reason, const std::string& why,
                const std::string& lastLine = {});

// Renders the verdict for the command `args` ran; returns its status.
int Conclude(const Arguments& args, const Verdict& verdict);
