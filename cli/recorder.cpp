/*
 * Records the reports of a command's runs in a file, through a sink and the trace that feeds it.
 * Open sets up both, BeginDevice describes a device and returns the source for its reports,
 * AttachTaps connects that source to a run, and Finish closes the trace, writes the outcomes and
 * tells how it went. Until Open succeeds, sink_ is null and BeginDevice and Finish do nothing.
 */
#include "recorder.h"

#include "app/run_explanation.h"
#include "devices/family.h"
#include "json_writer.h"
#include "output.h"
#include "platform/program_system.h"

namespace {

#ifdef _WIN32
constexpr const char* kPlatform = "windows";
#else
constexpr const char* kPlatform = "linux";
#endif

}  // namespace

// A recorder destroyed without Finish still ends its recording, with no outcomes.
CommandRecorder::~CommandRecorder() {
  if (sink_ && !finished_) {
    trace_->Close();
    sink_->Finish({}, recording::Ending{0, trace_->Dropped(), false});
  }
}

bool CommandRecorder::Open(const std::string& path, bool redact, std::string& error) {
  std::FILE* file = sys::OpenForWriting(path, error);
  if (file == nullptr) return false;
  auto sink = std::make_unique<RecordingSink>(file, redact);
  auto trace = std::make_unique<ReportTrace>(*sink);
  if (!trace->Start()) {
    error = path + ": the recorder's thread could not be started";
    return false;
  }
  // The members are set only once the trace has started, so a failed Open leaves them as they
  // were. Moving the pointer does not move the sink, so the reference the trace was given stays
  // valid.
  path_ = path;
  sink_ = std::move(sink);
  trace_ = std::move(trace);
  return true;
}

void* CommandRecorder::BeginDevice(const Device& d, int32_t imageSize,
                                   const std::string& imageSha256) {
  if (!sink_) return nullptr;
  recording::Header h;
  h.tool = "tarnix-upgrade-cli";
  h.version = TARNIX_VERSION;
  h.platform = kPlatform;
  h.buildVendorId = devices::kFamilyVendorId;
  h.vendorId = d.vendorId;
  h.productId = d.productId;
  h.serial = d.serial;
  h.location = d.location;
  h.productName = d.productName;
  h.path = d.path;
  // A device that lists no interfaces is recorded as having one.
  h.interfaces = d.interfaces.empty() ? 1 : static_cast<int>(d.interfaces.size());
  h.imageSize = imageSize;
  h.imageSha256 = imageSha256;
  return trace_->Source(sink_->BeginDevice(std::move(h)));
}

void CommandRecorder::Finish(const std::vector<recording::Outcome>& outcomes, bool json) {
  if (!sink_ || finished_) return;
  finished_ = true;
  // The trace is closed first, so that the dropped count is read after it has ended.
  trace_->Close();
  std::vector<std::pair<int, recording::Outcome>> numbered;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // Numbers start at 1: outcomes[0] gets number 1.
    numbered.emplace_back(static_cast<int>(i) + 1, outcomes[i]);
  }
  const uint64_t dropped = trace_->Dropped();
  sink_->Finish(numbered, recording::Ending{0, dropped, false});
  const uint64_t reports = sink_->Reports();
  const bool incomplete = sink_->Incomplete();
  const std::string why = sink_->ErrorText();
  if (json) {
    JsonLine line("recording");
    line.Add("path", path_)
        .Add("reports", static_cast<int64_t>(reports))
        .Add("dropped", static_cast<int64_t>(dropped))
        .Add("complete", !incomplete);
    if (!why.empty()) line.Add("error", why);
    out::OutputLine(line.Text());
  }
  std::string text = "recording: " + std::to_string(reports) + " reports written to " + path_;
  // Without an error text the gap is put down to drops: 5 dropped and 100 written reads "5 reports
  // left out" and "100 reports were written".
  if (incomplete) {
    text = "recording: " + path_ + " is incomplete (" +
           (why.empty() ? std::to_string(dropped) + " reports left out: the file did not keep up"
                        : "the file could not be written: " + why) +
           "); " + std::to_string(reports) + " reports were written";
  }
  out::ErrorLine(text);
}

void CommandRecorder::AttachTaps(UpgradeRun& run, void* verboseSource, void* recordSource) {
  if (verboseSource && recordSource) {
    // The tap's context is the address of the stored pair, so pairs_ must keep its elements in
    // place as it grows.
    pairs_.push_back(TapPair{verboseSource, recordSource});
    run.SetReportTap(BothTaps, &pairs_.back());
  } else if (verboseSource || recordSource) {
    run.SetReportTap(ReportTrace::Tap, verboseSource ? verboseSource : recordSource);
  }
}

void CommandRecorder::BothTaps(void* context, bool outgoing, const uint8_t* report, int length,
                               int32_t result) {
  const auto* pair = static_cast<const TapPair*>(context);
  ReportTrace::Tap(pair->first, outgoing, report, length, result);
  ReportTrace::Tap(pair->second, outgoing, report, length, result);
}

recording::Outcome RecordedOutcome(const RunOutcome& outcome, const std::string& message) {
  const Explanation e = Explain(outcome);
  const bool ready = outcome.result == RunOutcome::Result::kReady;
  recording::Outcome o;
  // No code means success, "ready" for a kReady result and "complete" otherwise; with a code it is
  // "failed" whatever the result.
  o.result = e.code == nullptr ? (ready ? "ready" : "complete") : "failed";
  if (e.code) o.reason = e.code;
  if (e.block) o.block = *e.block;
  if (e.attempts) o.attempts = *e.attempts;
  if (e.systemCode) o.systemError = static_cast<int64_t>(*e.systemCode);
  o.message = message;
  return o;
}
