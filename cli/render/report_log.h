// The verbose report trace on standard error: "12.345678 LABEL > 26 00 ...",
// one line per report sent ('>') or received ('<'), the time in seconds since
// the program started. The lines go through the report trace's bounded queue
// (app/report_trace.h), so a stalled standard error costs trace lines, never
// an answer or a closing connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/report_trace.h"
#include "renderer.h"

class StderrTraceSink final : public TraceSink {
 public:
  void Write(const TraceEntry& entry, std::string_view label) override;
  // The trace is closing: the last entries go over without waiting for
  // standard error to take them, so that the program's last lines follow.
  void Finishing();
};

// The line that says how many reports the trace left out; empty when none.
std::string DroppedReportsLine(const ReportTrace& trace);

// --verbose's trace of a command's runs: started when asked for (a fault
// told to `forms` when the system gives it no thread), ended once the runs
// are done, with the line of reports left out. Made before the runs, so
// that it outlives them.
class VerboseTrace {
 public:
  VerboseTrace(bool wanted, Renderer& forms);
  ~VerboseTrace() { End(); }
  VerboseTrace(const VerboseTrace&) = delete;
  VerboseTrace& operator=(const VerboseTrace&) = delete;

  // Null when there is no trace.
  ReportTrace* Get() { return trace_.get(); }
  // Hands the last entries over and says how many were left out; once.
  void End();

 private:
  StderrTraceSink sink_;
  std::unique_ptr<ReportTrace> trace_;
  bool ended_ = false;
};
