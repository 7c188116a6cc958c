/*
 * Formats report trace entries as text lines and runs the trace around a command. VerboseTrace
 * owns both the sink and the queue that feeds it: it starts the queue, and End() closes it, then
 * tells what was lost. The sink builds each line whole before handing it to out::TraceLine.
 */
#include "report_log.h"

#include <chrono>
#include <cstdio>

#include "output.h"

namespace {

// Microseconds of the trace's clock when the program started.
const uint64_t g_startUs =
    static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());

}  // namespace

void StderrTraceSink::Write(const TraceEntry& entry, std::string_view label) {
  // A write's result is shown only when the write failed.
  if (entry.IsWriteResult() && entry.result == TraceEntry::kWriteSent) return;
  // An entry stamped before g_startUs shows as 0, because the unsigned difference would wrap to a
  // huge time. 12345678 microseconds print as 12.345678.
  const uint64_t us = entry.timeUs >= g_startUs ? entry.timeUs - g_startUs : 0;
  char head[32];
  std::snprintf(head, sizeof head, "%llu.%06llu ", static_cast<unsigned long long>(us / 1000000),
                static_cast<unsigned long long>(us % 1000000));
  std::string line = head;
  line += label;
  line += entry.outgoing ? " >" : " <";
  if (entry.IsWriteResult()) {
    out::TraceLine(line + " write failed (system error " + std::to_string(entry.result) + ")");
    return;
  }
  for (int i = 0; i < entry.length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", entry.report[i]);
    line += hex;
  }
  if (entry.result != TraceEntry::kNoResult)
    line += " (result " + std::to_string(entry.result) + ")";
  out::TraceLine(line);
}

void StderrTraceSink::Finishing() { out::EndTraceWaits(); }

std::string DroppedReportsLine(const ReportTrace& trace) {
  const uint64_t dropped = trace.Dropped();
  if (dropped == 0) return {};
  // The total is the sum of both counts: 3 dropped and 97 recorded read "3 of 100".
  return "trace: " + std::to_string(dropped) + " of " + std::to_string(dropped + trace.Recorded()) +
         " reports left out (standard error did not keep up)";
}

VerboseTrace::VerboseTrace(bool wanted, Renderer& forms) {
  if (!wanted) return;
  trace_ = std::make_unique<ReportTrace>(sink_);
  if (!trace_->Start()) {
    forms.Fault(FaultEvent{"The report trace could not be started; reports are not shown."});
    // With the trace gone, Get() gives null and End() returns at once.
    trace_.reset();
  }
}

void VerboseTrace::End() {
  if (!trace_ || ended_) return;
  // Set first, so that the destructor does nothing after an explicit End(). trace_ itself is kept,
  // so pointers from Get() stay valid until destruction.
  ended_ = true;
  // Must precede Close(), whose last entries would otherwise still wait for standard error.
  sink_.Finishing();
  trace_->Close();
  if (const std::string dropped = DroppedReportsLine(*trace_); !dropped.empty()) {
    out::ErrorLine(dropped);
  }
}
