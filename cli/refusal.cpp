/*
 * Ends a run before any device is touched: for upgrade and station under --json it builds a
 * summary whose counts are zero, then prints the last line and hands the status back.
 */
#include "refusal.h"

#include "json_writer.h"
#include "output.h"

int Refuse(const Arguments& args, int status, const char* reasonCode, const std::string& lastLine,
           const std::string& summaryMessage) {
  const bool summary = args.json && (args.command == Arguments::Command::kUpgrade ||
                                     args.command == Arguments::Command::kStation);
  if (summary) {
    JsonLine line("summary");
    line.Add("exit_status", status)
        .Add("message", summaryMessage.empty() ? lastLine : summaryMessage);
    if (reasonCode) line.Add("reason", reasonCode);
    // Keep these keys and their order in step with json_events::Summary, which builds the same
    // event from a verdict.
    line.Add("devices", int64_t{0}).Add("complete", int64_t{0});
    if (args.command == Arguments::Command::kStation) {
      line.Add("failed", int64_t{0}).Add("refused", int64_t{0}).Add("unknown", int64_t{0});
    }
    out::OutputLine(line.Text());
  }
  out::LastLine(lastLine);
  return status;
}
