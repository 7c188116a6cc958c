/*
 * Turns a command's result into its closing output and exit status. Refusal packs an error into a
 * Verdict; Conclude writes the explanation, the JSON summary, the batch count and the last line,
 * in that order, and returns the status unchanged.
 */
#include "verdict.h"

#include "json_writer.h"
#include "output.h"

Verdict Refusal(int status, const char* reason, const std::string& why,
                const std::string& lastLine) {
  Verdict v;
  v.status = status;
  v.reason = reason;
  // Without a separate last line, `why` takes that place and is left out of the explanation, so it
  // is written once. SummaryEvent falls back to lastLine, so its message is `why` in both cases.
  if (lastLine.empty()) {
    v.lastLine = why;
  } else {
    v.explanation.push_back(why);
    v.lastLine = lastLine;
    v.summaryMessage = why;
  }
  return v;
}

namespace {

bool EndsWithSummary(const Arguments& args) {
  return args.command == Arguments::Command::kUpgrade ||
         args.command == Arguments::Command::kStation;
}

JsonLine SummaryEvent(const Arguments& args, const Verdict& v) {
  JsonLine line("summary");
  line.Add("exit_status", v.status)
      .Add("message", v.summaryMessage.empty() ? v.lastLine : v.summaryMessage);
  if (v.reason) line.Add("reason", v.reason);
  line.Add("devices", static_cast<int64_t>(v.devices))
      .Add("complete", static_cast<int64_t>(v.complete));
  if (args.command == Arguments::Command::kStation) {
    line.Add("failed", static_cast<int64_t>(v.failed))
        .Add("refused", static_cast<int64_t>(v.refused))
        .Add("unknown", static_cast<int64_t>(v.unknown));
  }
  return line;
}

}  // namespace

int Conclude(const Arguments& args, const Verdict& v) {
  for (const std::string& line : v.explanation) out::ErrorLine(line);
  if (args.json && EndsWithSummary(args)) out::OutputLine(SummaryEvent(args, v).Text());
  // A batch's count in words, before the tool's message (a human line: not
  // with --quiet, and on standard error, beside --json).
  const uint64_t batch = args.count && *args.count > v.devices ? *args.count : v.devices;
  // With args.count 5, 3 devices and 3 complete this writes "3 of 5 complete"; a batch of 0 writes
  // nothing.
  if (v.batchLine && args.all && batch > 0) {
    out::ErrorLine(std::to_string(v.complete) + " of " + std::to_string(batch) +
                   (args.dryRun ? " ready" : " complete"));
  }
  out::LastLine(v.lastLine);
  return v.status;
}
