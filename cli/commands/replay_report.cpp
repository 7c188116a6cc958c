#include "replay_report.h"

#include "emulator/replay.h"
#include "json_writer.h"
#include "output.h"
#include "platform/hid_bus.h"

void ReportReplays(bool json) {
  const auto bus = platform::ActiveBusShared();
  if (!bus) return;
  for (const emulator::ReplaySummary& s : emulator::ReplaySummaries(*bus)) {
    if (json) {
      JsonLine line("replay");
      line.Add("device", s.device)
          .Add("serial", s.serial)
          .Add("redacted", s.redacted)
          .Add("recorded_requests", static_cast<int64_t>(s.recordedRequests))
          .Add("requests", static_cast<int64_t>(s.requests))
          .Add("as_recorded", static_cast<int64_t>(s.asRecorded))
          .Add("by_block", static_cast<int64_t>(s.byBlock))
          .Add("resends_added", static_cast<int64_t>(s.resendsAdded))
          .Add("resends_left_out", static_cast<int64_t>(s.resendsLeftOut))
          .Add("divergences", static_cast<int64_t>(s.divergences))
          .Add("unreached", static_cast<int64_t>(s.unreached))
          .Add("details", s.details);
      out::OutputLine(line.Text());
    }
    out::ErrorLine("replay: " + emulator::ReplaySummaryText(s));
  }
}
