/*
 * Turns what happens at the station into log records, counts and events for the output forms.
 * Finished, Refused and RecordUnknown count a unit, build its result and pass it to Conclude,
 * which has Keep write the log before the forms hear of it. A start takes the same path through
 * Keep but is shown only if the log took it, while a result is shown either way. MakeJob and
 * Finished bracket a unit's recording: one opens it, the other closes it.
 */
#include "station_reporter.h"

#include "base/json_text.h"
#include "base/text.h"
#include "platform/program_system.h"
#include "render/json_events.h"
#include "station_records.h"

namespace {

// The station sees only Run(); Finished casts back to this type to reach the job and the
// recording.
struct StationUnitRun : StationJob {
  StationUnitRun(MessageLoop& loop, Renderer& forms, const StationUnit& unit, int blocks,
                 bool fastTicks, std::function<void()> onMessage)
      : job(loop, forms, unit.number, unit.device, blocks, fastTicks,
            [onMessage](Job&) { onMessage(); }) {}
  UpgradeRun& Run() override { return job.run; }
  // The unit's own recording (--record DIR), finished with its result. It is
  // declared before the run so that it outlives the run's report tap.
  UnitRecording recording;
  Job job;
};

}  // namespace

// One complete unit gives "1 unit written: 1 complete, 0 failed". The refused and unknown parts
// appear only when they are not zero.
std::string Tally::Text(uint64_t written) const {
  std::string text = std::to_string(written) + (written == 1 ? " unit" : " units") +
                     " written: " + std::to_string(complete) + " complete, " +
                     std::to_string(failed) + " failed";
  if (refused > 0) text += "; " + std::to_string(refused) + " refused";
  if (unknown > 0) text += "; " + std::to_string(unknown) + " unknown from an earlier run";
  return text;
}

// Arguments, image, recordings, loop and forms are kept by reference, so all of them must outlive
// the reporter.
StationReporter::StationReporter(const Arguments& args, const Image& image, MessageLoop& loop,
                                 std::string host, ReportTrace* trace,
                                 const UnitRecordings& recordings, Renderer& forms,
                                 bool fastTicks)
    : args_(args),
      image_(image),
      trace_(trace),
      recordings_(recordings),
      loop_(loop),
      host_(std::move(host)),
      forms_(forms),
      fastTicks_(fastTicks) {}

// Without a log every record counts as kept, so the station goes on. After the first failure later
// ones return false silently, and recordError_ keeps the first reason.
bool StationReporter::Keep(const std::string& record, bool hold) {
  UnitLog* log = Log();
  if (log == nullptr) return true;
  std::string error;
  if (log->Append(record, hold, error)) return true;
  if (recordError_.empty()) {
    recordError_ = error;
    forms_.Fault(FaultEvent{"station: the log cannot be written (" + error +
                            "); no further unit is touched"});
  }
  return false;
}

bool StationReporter::Conclude(const ResultEvent& e) {
  if (e.result == "complete") {
    // An entry stays in the list when its unit succeeds later and is only marked, so
    // unfinishedCount_ does not go down. Units without a serial number cannot be matched and are
    // passed by.
    for (UnitNotComplete& u : unfinished_) {
      if (!u.serial.empty() && u.serial == e.identity.serial) u.completeLater = true;
    }
  } else if (e.result != "refused") {
    // A refused unit was not to be written: the summary leaves it out.
    ++unfinishedCount_;
    // The count goes on past the list's limit: after 1200 such units the list holds the first 1000
    // and the count says 1200.
    if (unfinished_.size() < kMaxUnfinished) {
      const Identity& id = e.identity;
      unfinished_.push_back(UnitNotComplete{id.location.empty() ? id.path : id.location, id.serial,
                                            e.result, e.reason ? e.reason : "", false});
    }
  }
  // A result is told whether or not the log took it: the unit was written.
  const bool kept = Keep(json_events::Result(e), true);
  forms_.Finished(e);
  return kept;
}

// Counted apart from failed, yet Conclude also lists the unit among the unfinished ones.
bool StationReporter::RecordUnknown(const base::FlatJsonObject& start) {
  ++tally_.unknown;
  if (args_.metrics) metrics_.Unknown();
  return Conclude(UnknownResult(start, host_));
}

void StationReporter::Announce(const StationSettings& settings) {
  StationEvent e;
  e.host = host_;
  e.image = image_.Facts();
  e.log = args_.log.value_or("");
  e.oncePerSerial = settings.oncePerSerial;
  forms_.StationOpened(e);
  Changed();
}

void StationReporter::Arrived(const StationUnit& unit, const std::string* earlier) {
  UnitEvent e{unit.number, &unit.device, UnitFactsOf(unit, host_), std::nullopt};
  if (earlier) e.earlier = *earlier;
  forms_.Arrived(e);
}

void StationReporter::Left(const StationUnit& unit) {
  forms_.Left(UnitEvent{unit.number, &unit.device, UnitFactsOf(unit, host_), std::nullopt});
}

// The start is passed with hold false: written later for a unit nobody touched, it would read as a
// run that stopped without a result.
bool StationReporter::Starting(const StationUnit& unit) {
  StartEvent e;
  e.run = unit.number;
  e.time = base::UtcTimeStamp();
  e.device = &unit.device;
  e.image = image_.Facts();
  e.unit = UnitFactsOf(unit, host_);
  // A start the log cannot take is not told: its unit is not touched.
  if (!Keep(json_events::Start(e), false)) return false;
  forms_.Started(e);
  return true;
}

std::unique_ptr<StationJob> StationReporter::MakeJob(const StationUnit& unit,
                                                     std::function<void()> onMessage) {
  auto job = std::make_unique<StationUnitRun>(loop_, forms_, unit, image_.Blocks(), fastTicks_,
                                              std::move(onMessage));
  void* verbose = trace_ ? trace_->Source(unit.device.Label()) : nullptr;
  if (recordings_.Active()) {
    std::string error;
    job->recording.Hold(recordings_.Begin(unit.device, base::UtcTimeStamp(), error));
    if (job->recording.Get() == nullptr) {
      // The unit is written all the same: its recording is what is missing.
      forms_.Fault(FaultEvent{"station: " + unit.device.Label() + ": no recording (--record " +
                              error + ")"});
    }
  }
  // The recorder is given the verbose source along with its own. Without a recording the trace is
  // tapped directly, and with neither no tap is set.
  if (CommandRecorder* recorder = job->recording.Get()) {
    void* recorded = recorder->BeginDevice(unit.device, image_.image.size, image_.sha256);
    recorder->AttachTaps(job->job.run, verbose, recorded);
  } else if (verbose) {
    job->job.run.SetReportTap(ReportTrace::Tap, verbose);
  }
  return job;
}

bool StationReporter::Finished(const StationUnit& unit, StationJob& stationJob) {
  // The cast holds because MakeJob creates every job as a StationUnitRun.
  auto& run = static_cast<StationUnitRun&>(stationJob);
  if (run.recording.Get() != nullptr) {
    // The unit's file is finished and closed now; only a recording that
    // misses something is told (a fault, on standard error).
    const auto recorded =
        run.recording.Finish(RecordedOutcome(run.job.run.Outcome(), ResultMessage(run.job)));
    if (recorded && !recorded->complete) forms_.Recorded(*recorded);
  }
  ResultEvent e = ResultOf(run.job, image_);
  e.unit = UnitFactsOf(unit, host_);
  // A null reason is what marks a complete run; any other run counts as failed under its reason.
  if (e.reason == nullptr) {
    ++tally_.complete;
    if (args_.metrics) metrics_.Complete();
  } else {
    ++tally_.failed;
    if (args_.metrics) metrics_.Failed(e.reason);
  }
  return Conclude(e);
}

bool StationReporter::Refused(const StationUnit& unit, const char* reason) {
  ++tally_.refused;
  if (args_.metrics) metrics_.Refused(reason);
  return Conclude(RefusedResult(unit, reason, image_.Facts(), host_));
}

// Both numbers are zero until SetStation has been called.
void StationReporter::Changed() {
  const size_t running = station_ ? station_->Running() : 0;
  const size_t waiting = station_ ? station_->Waiting() : 0;
  if (args_.metrics) metrics_.InProgress(running);
  forms_.Counted(
      CountsEvent{host_, tally_.complete, tally_.failed, tally_.refused, running, waiting});
}

void StationReporter::WriteMetrics() {
  if (!args_.metrics || !metrics_.Changed()) return;
  std::string error;
  // Only a successful replace marks the counters written, so a failed one is tried again at the
  // next call. The same error is told once; a different one, or one after a success, is told
  // again.
  if (sys::ReplaceContent(*args_.metrics, metrics_.Text(), error)) {
    metrics_.MarkWritten();
    metricsError_.clear();
  } else if (error != metricsError_) {
    metricsError_ = error;
    forms_.Fault(FaultEvent{"station: the metrics cannot be written (" + error + ")"});
  }
}

// If three results are held and the second cannot be written, the first is gone from the queue and
// 2 is returned. Zero means none is left or there is no log.
size_t StationReporter::WriteHeldResults() {
  UnitLog* log = Log();
  std::string error;
  return log != nullptr && !log->WriteHeld(error) ? log->Held() : 0;
}
