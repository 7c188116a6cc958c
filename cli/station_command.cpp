/*
 * Runs the station as a command, from set-up to exit status. StationCommand prepares the image,
 * the recorder and the message loop, reads the log of earlier runs, and then hands control to
 * Station::Run. While that runs, the station calls back into StationReporter, which turns each
 * event into records, lines or board rows, and counts. Starts and results go to the log before
 * standard output. How the run ended becomes a verdict through EndVerdict, and InterruptStation
 * can end the run from outside through the two globals.
 */
#include "station_command.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/report_trace.h"
#include "app/run_explanation.h"
#include "app/station.h"
#include "command_loop.h"
#include "commands.h"
#include "devices/device_table.h"
#include "identity.h"
#include "json_writer.h"
#include "metrics_file.h"
#include "output.h"
#include "reasons.h"
#include "recorder.h"
#include "report_log.h"
#include "station_board.h"
#include "station_records.h"
#include "platform/program_system.h"
#include "unit_log.h"
#include "upgrade_job.h"
#include "verdict.h"

namespace {

// Both are handed to the CommandLoop in StationCommand and read or set by InterruptStation. They
// are atomic so that the interrupt may come from another thread than the loop's.
std::atomic<MessageLoop*> g_loop{nullptr};
std::atomic<bool> g_interrupted{false};

// How often the station looks for new device nodes, and lists the devices
// at the latest: an emulated bus has no nodes and is listed at every look.
constexpr uint32_t kTickMs = 50;
constexpr uint32_t kListEveryMs = 500;
constexpr uint32_t kEmulatedTickMs = 10;
// The counters' file is replaced at most this often.
constexpr uint32_t kMetricsEveryMs = 1000;

// Joins a Job to the interface the station drives. The station's callback takes no argument, so
// the lambda drops the Job it is given.
struct StationUnitRun : StationJob {
  StationUnitRun(MessageLoop& loop, TerminalView::Style style, const Device& device, int blocks,
          std::function<void()> onMessage)
      : job(loop, style, device, blocks, [onMessage](Job&) { onMessage(); }) {}
  UpgradeRun& Run() override { return job.run; }
  Job job;
  // Set by MakeJob only while a recording is active; Finished uses it to find the slot for the
  // outcome.
  size_t recordIndex = 0;  // its place among the recording's devices (--record)
};

// What the station's units come to: the counts of this run.
struct Tally {
  // A finished unit adds to exactly one of complete and failed; refused and unknown are counted on
  // their own.
  uint64_t complete = 0;
  uint64_t failed = 0;
  uint64_t refused = 0;
  uint64_t unknown = 0;  // from an earlier run of the station

  // With 12 written, 10 complete, 2 failed and 1 refused this gives "12 units written: 10
  // complete, 2 failed; 1 refused". The last two parts are left out when zero.
  std::string Text(uint64_t written) const {
    std::string text = std::to_string(written) + (written == 1 ? " unit" : " units") +
                       " written: " + std::to_string(complete) + " complete, " +
                       std::to_string(failed) + " failed";
    if (refused > 0) text += "; " + std::to_string(refused) + " refused";
    if (unknown > 0) text += "; " + std::to_string(unknown) + " unknown from an earlier run";
    return text;
  }
};

// The command line's side of the station: it hears the station's events and
// writes them as records, lines, the board and the counters.
class StationReporter : public StationDelegate {
 public:
  // The board is drawn only on a terminal and with neither JSON nor quiet output. Arguments,
  // image, recorder and loop are held by reference and must outlive the reporter.
  StationReporter(const Arguments& args, const Image& image, MessageLoop& loop, std::string host,
        ReportTrace* trace, CommandRecorder& recorder)
      : args_(args),
        image_(image),
        trace_(trace),
        recorder_(recorder),
        loop_(loop),
        host_(std::move(host)),
        board_(!args.json && !args.quiet && out::StderrIsTerminal()) {}

  // Null without --log, which Record takes as nothing to keep; ReadEarlierRuns dereferences it and
  // so needs the option.
  UnitLog* Log() { return args_.log ? &log_ : nullptr; }
  const std::vector<recording::Outcome>& RecordedOutcomes() const { return recordedOutcomes_; }
  StationMetrics* Metrics() { return args_.metrics ? &metrics_ : nullptr; }
  const Tally& Counts() const { return tally_; }
  const std::string& RecordError() const { return recordError_; }
  void SetStation(const Station* station) { station_ = station; }

  // One record: in the log first (on the disk), then on standard output.
  // False when the log could not take it. A result is printed all the same;
  // a start is not (its unit is not touched).
  bool Record(const JsonLine& line, bool result) {
    // The text is made once, so the log and the JSON output carry the same line.
    const std::string text = line.Text();
    bool logged = true;
    if (UnitLog* log = Log()) {
      std::string error;
      logged = log->Append(text, error);
      // Only the first failure is printed, and its reason is kept for the final verdict.
      if (!logged && recordError_.empty()) {
        recordError_ = error;
        out::ErrorLine("station: the log cannot be written (" + error +
                       "); no further unit is touched");
      }
    }
    if (!logged && !result) return false;
    if (args_.json) {
      out::OutputLine(text);
    } else if (result) {
      // Without JSON only results reach standard output; a start shows there as nothing.
      out::OutputLine(PlainResult(text));
    }
    return logged;
  }

  // A unit an earlier run was writing when it stopped without a word.
  bool RecordUnknown(const base::FlatJsonObject& start) {
    // The count goes up even if the log then refuses the record. The time put on the board is now,
    // while the one in the line is the old run's start.
    ++tally_.unknown;
    if (StationMetrics* m = Metrics()) m->Unknown();
    const JsonLine line = UnknownEvent(start, host_);
    const std::string serial = start.String("serial").value_or("");
    Line(start.String("path").value_or("") + (serial.empty() ? "" : " [" + serial + "]") +
         ": unknown: an earlier run of the station stopped while writing it (started " +
         start.String("time").value_or("") + ")");
    board_.Result(Clock() + " " + start.String("serial").value_or("") + " unknown");
    return Record(line, true);
  }

  // The JSON line goes straight to standard output, not through Record, so the log does not get
  // it. The same holds for arrivals and departures: the log receives only starts and results.
  void Announce(const StationSettings& settings) {
    if (args_.json) {
      JsonLine line("station");
      line.Add("station", host_)
          .Add("tool_version", TARNIX_VERSION)
          .Add("image_size", static_cast<int64_t>(image_.image.size))
          .Add("image_sha256", image_.sha256)
          .Add("log", args_.log.value_or(""))
          .Add("once_per_serial", settings.oncePerSerial);
      out::OutputLine(line.Text());
    }
    Line("station " + host_ + ": waiting for units; image " + std::to_string(image_.image.size) +
         " bytes, SHA-256 " + image_.sha256 + (args_.log ? "; log " + *args_.log : ""));
    Changed();
  }

  void Arrived(const StationUnit& unit, const std::string* earlier) override {
    const Device& d = unit.device;
    if (args_.json) {
      JsonLine line("arrived");
      AddIdentity(line, d);
      line.Add("interfaces", d.interfaces);
      if (earlier) line.Add("done", *earlier);
      AddUnit(line, unit, host_);
      out::OutputLine(line.Text());
    }
    // A non-null `earlier` is the result the unit already has, so it is shown as done; otherwise
    // it is shown as waiting.
    if (earlier) {
      Line(d.Label() + ": done before the station started (" + *earlier + "); not written again");
      board_.Show(d, "done before: " + *earlier);
    } else {
      Line(d.Label() + ": plugged in, " + d.Ids() + " serial=" + d.serial +
           " location=" + d.location);
      board_.Show(d, "waiting");
    }
  }

  void Left(const StationUnit& unit) override {
    if (args_.json) {
      JsonLine line("left");
      AddIdentity(line, unit.device);
      AddUnit(line, unit, host_);
      out::OutputLine(line.Text());
    }
    Line(unit.device.Label() + ": taken out");
    board_.Empty(unit.device);
  }

  // The line is printed only once the record is kept, so a unit the log could not take is never
  // announced as started.
  bool Starting(const StationUnit& unit) override {
    JsonLine line = StartEvent(unit.device, image_, false);
    AddUnit(line, unit, host_);
    if (!Record(line, false)) return false;
    Line(StartText(unit.device, false));
    return true;
  }

  std::unique_ptr<StationJob> MakeJob(const StationUnit& unit,
                                      std::function<void()> onMessage) override {
    TerminalView::Style style;
    style.json = args_.json;
    style.quiet = args_.quiet;
    // Ties the job's own drawing to the row the board gives this device.
    style.boardRow = board_.RowFor(unit.device);
    style.progressLines = false;  // a station's plain lines are its events
    auto job =
        std::make_unique<StationUnitRun>(loop_, style, unit.device, image_.Blocks(), std::move(onMessage));
    void* verbose = trace_ ? trace_->Source(unit.device.Label()) : nullptr;
    void* recorded = nullptr;
    if (recorder_.Active()) {
      recorded = recorder_.BeginDevice(unit.device, image_.image.size, image_.sha256);
      // The index is the size before the slot is added: the third recorded unit gets 2.
      // BeginDevice and emplace_back must stay paired, because the outcomes are handed over in the
      // recording's order. A run that never reaches Finished leaves its slot as created.
      job->recordIndex = recordedOutcomes_.size();
      recordedOutcomes_.emplace_back();
    }
    // Called with or without a recording; `recorded` is then null and only the verbose source may
    // be set.
    recorder_.AttachTaps(job->job.run, verbose, recorded);
    return job;
  }

  bool Finished(const StationUnit& unit, StationJob& stationJob) override {
    // The cast relies on MakeJob being where the station's jobs are made, each of them a
    // StationUnitRun.
    Job& job = static_cast<StationUnitRun&>(stationJob).job;
    if (recorder_.Active()) {
      recordedOutcomes_[static_cast<StationUnitRun&>(stationJob).recordIndex] =
          RecordedOutcome(job.run.Outcome(), out::Utf8(job.view.Message()));
    }
    const Explanation e = Explain(job.run.Outcome());
    JsonLine line = ResultEvent(job, image_);
    AddUnit(line, unit, host_);
    // The record goes out before the counts change, and its success is remembered so that the
    // display below is still brought up to date when the log fails.
    const bool recorded = Record(line, true);
    // No code in the explanation means the unit is complete; otherwise the code names the failure
    // in the metrics and on the board.
    if (e.code == nullptr) {
      ++tally_.complete;
      if (StationMetrics* m = Metrics()) m->Complete();
    } else {
      ++tally_.failed;
      if (StationMetrics* m = Metrics()) m->Failed(e.code);
    }
    job.view.DrawState(e.code ? e.code : "complete");
    Line(ResultText(job));
    if (args_.verbose && !e.channelText.empty()) {
      Line(job.device.Label() + ": channel: " + e.channelText);
    }
    // A negative time means there is none to show and leaves the text empty; 12.34 becomes " 12.3
    // s".
    char seconds[32] = "";
    if (job.view.TransferSeconds() >= 0) {
      std::snprintf(seconds, sizeof seconds, " %.1f s", job.view.TransferSeconds());
    }
    board_.Result(Clock() + " " + Label(unit.device) + " " + (e.code ? e.code : "complete") +
                  seconds);
    return recorded;
  }

  // The short reason goes to the metrics and the board, the longer detail only to the printed
  // line. Nothing was started, so no job is involved.
  bool Refused(const StationUnit& unit, const char* reason) override {
    ++tally_.refused;
    if (StationMetrics* m = Metrics()) m->Refused(reason);
    const bool recorded = Record(RefusedEvent(unit, reason, image_, host_), true);
    Line(unit.device.Label() + ": refused (" + RefusalDetail(unit, reason) + ")");
    board_.Show(unit.device, std::string("refused: ") + reason);
    board_.Result(Clock() + " " + Label(unit.device) + " refused: " + reason);
    return recorded;
  }

  // The station takes this reporter in its constructor, so station_ can only be set afterwards;
  // until then both numbers are zero.
  void Changed() override {
    const size_t running = station_ ? station_->Running() : 0;
    const size_t waiting = station_ ? station_->Waiting() : 0;
    if (StationMetrics* m = Metrics()) m->InProgress(running);
    board_.Counts("station " + host_ + ": " + std::to_string(tally_.complete) + " complete, " +
                  std::to_string(tally_.failed) + " failed, " + std::to_string(tally_.refused) +
                  " refused; " + std::to_string(running) + " in progress, " +
                  std::to_string(waiting) + " waiting");
  }

  // Replaces the counters' file when they changed; a file that cannot be
  // written is said once and the station goes on (the log is its record).
  void WriteMetrics() {
    // A failed replace leaves the counters unmarked, so the next call tries again. Remembering the
    // error text keeps the timer from repeating one message every second; a success clears it.
    if (!args_.metrics || !metrics_.Changed()) return;
    std::string error;
    if (sys::ReplaceContent(*args_.metrics, metrics_.Text(), error)) {
      metrics_.MarkWritten();
      metricsError_.clear();
    } else if (error != metricsError_) {
      metricsError_ = error;
      out::ErrorLine("station: the metrics cannot be written (" + error + ")");
    }
  }

  // The board stays as drawn; the last line goes below it.
  void CloseBoard() { board_.Close(); }

 private:
  // A line of the station's events on standard error; not on the board.
  void Line(const std::string& text) {
    // Lines and board share standard error, so while the board is drawn the line is dropped and
    // the board alone shows the event.
    if (!board_.Enabled()) out::ErrorLine(text);
  }
  static std::string Label(const Device& d) { return d.serial.empty() ? d.path : d.serial; }
  // Cuts the time of day, in UTC, out of the stamp: "2026-12-18T06:15:02.123Z" gives "06:15:02".
  static std::string Clock() { return UtcTimeStamp().substr(11, 8); }

  const Arguments& args_;
  const Image& image_;
  ReportTrace* trace_ = nullptr;
  CommandRecorder& recorder_;
  std::vector<recording::Outcome> recordedOutcomes_;  // in the recording's order
  MessageLoop& loop_;
  const std::string host_;
  StationBoard board_;
  UnitLog log_;
  StationMetrics metrics_;
  Tally tally_;
  std::string recordError_;
  std::string metricsError_;
  const Station* station_ = nullptr;
};

// The station's verdict: its status and last line, with its counts.
Verdict StationVerdict(int status, const std::string& message, const char* reason,
                       uint64_t written, const Tally& tally) {
  // A null `reason` goes with an end that has no fault to name. The counts are copied, so the
  // verdict does not depend on the reporter afterwards.
  Verdict v;
  v.status = status;
  v.reason = reason;
  v.lastLine = message;
  v.devices = written;
  v.complete = tally.complete;
  v.failed = tally.failed;
  v.refused = tally.refused;
  v.unknown = tally.unknown;
  return v;
}

// How the station ended, in a verdict.
Verdict EndVerdict(Station::End end, const Station& station, const StationReporter& reporter) {
  const Tally& tally = reporter.Counts();
  const uint64_t written = station.Started();
  const std::string counts = tally.Text(written) + ".";
  switch (end) {
    case Station::End::kHalted:
      return StationVerdict(
          exit_status::kOutputFailed,
          "Station stopped: the log cannot be written (" + reporter.RecordError() + "). " + counts,
          reason::kRecordFailed, written, tally);
    case Station::End::kMaxDone:
      // Every unit started must be complete: 10 written with 9 complete gives the failed status.
      return StationVerdict(
          tally.complete == written ? exit_status::kComplete : exit_status::kFailed,
          "Station done: " + counts, nullptr, written, tally);
    case Station::End::kStopped:
      break;
  }
  const size_t interrupted = station.StoppedInFlight();
  // Stopping with nothing in flight is a normal end. The status is then complete even if some
  // units failed; those show in the counts.
  if (interrupted == 0) {
    return StationVerdict(exit_status::kComplete, "Station stopped: " + counts, nullptr, written,
                          tally);
  }
  return StationVerdict(exit_status::kInterrupted,
                        "Station interrupted: " + std::to_string(interrupted) +
                            (interrupted == 1 ? " unit" : " units") +
                            " stopped after the report in flight. " + counts,
                        reason::kInterrupted, written, tally);
}

// Opens the log and reads what it says of earlier runs, keeping the results
// of the units plugged in now; records "unknown" for the units those runs
// left unfinished. False with `error` set (the log cannot be used).
bool ReadEarlierRuns(StationReporter& front, const std::string& path, bool oncePerSerial,
                     StationHistory& history, std::string& error) {
  // The caller must have checked that a log was asked for. `history` is assigned only at the very
  // end, so it is unchanged when this returns false.
  UnitLog& log = *front.Log();
  if (!log.Open(path, error)) return false;
  // Taken before the log is read, because Read asks `keep` about each result as it goes by.
  const Inventory present = TakeInventory();
  std::unordered_set<std::string> keys;
  for (const Device& d : present.devices) keys.insert(UnitKey(d));
  // A listing that was not whole cannot say which units are absent.
  auto keep = [&](const std::string& unit) { return !present.complete || keys.count(unit) > 0; };
  UnitLog::Earlier earlier;
  if (!log.Read(keep, oncePerSerial, earlier, error)) return false;
  // Lines that are not records are reported but do not keep the station from starting.
  if (earlier.unreadable > 0) {
    out::ErrorLine("station: " + std::to_string(earlier.unreadable) + " of the " +
                   std::to_string(earlier.lines) + " lines of " + path +
                   " are not records; they are passed over");
  }
  for (const base::FlatJsonObject& start : earlier.unfinished) {
    // The result is appended to the same log, so the next run finds the start answered and does
    // not report the unit again. If it cannot be kept, the station does not start.
    if (!front.RecordUnknown(start)) {
      error = front.RecordError();
      return false;
    }
    const std::string unit = start.String("unit").value_or("");
    if (keep(unit)) earlier.history.resultOf[unit] = "unknown";
  }
  history = std::move(earlier.history);
  return true;
}

}  // namespace

// The flag is set before the loop is looked up, so an interrupt that comes while no loop is
// published still leaves its mark.
void InterruptStation() {
  g_interrupted.store(true);
  if (MessageLoop* loop = g_loop.load()) loop->Interrupt();
}

// The locals are destroyed in reverse order, so the station goes before the reporter it calls, and
// the reporter before the loop, recorder and image it refers to. Each early return ends in a
// verdict or a set-up failure.
int StationCommand(const Arguments& args, const CommandContext& context) {
  Image image;
  CommandRecorder recorder;
  if (auto refused = PrepareRuns(args, image, recorder)) return Conclude(args, *refused);
  std::string error;
  CommandLoop command(g_loop, g_interrupted);
  if (!command.Valid()) return SetUpFailed(args, command.Failure());
  MessageLoop& loop = command.Loop();

  VerboseTrace trace(args.verbose);

  // Made before the log is read, since results "unknown" are recorded and counted through it.
  StationReporter front(args, image, loop, sys::HostName(), trace.Get(), recorder);
  StationHistory history;
  if (args.log && !ReadEarlierRuns(front, *args.log, args.oncePerSerial, history, error)) {
    // The board is closed first so that the verdict's line lands below it. The written count is 0,
    // as no station has run yet.
    front.CloseBoard();
    return Conclude(args, StationVerdict(exit_status::kOutputFailed,
                                         "Station not started: the log cannot be used (" + error +
                                             ").",
                                         reason::kRecordFailed, 0, front.Counts()));
  }

  StationSettings settings;
  settings.image = image.image;
  settings.serialPattern = args.serial;
  settings.portPattern = args.port;
  settings.oncePerSerial = args.oncePerSerial;
  settings.maxUnits = args.max.value_or(0);
  // No more runs at once than the device table has room for.
  settings.maxInFlight = static_cast<size_t>(DeviceTable::kCapacity);
  settings.tickMs = context.emulated ? kEmulatedTickMs : kTickMs;
  settings.listEveryMs = context.emulated ? kEmulatedTickMs : kListEveryMs;
  // Declared outside the condition because the lambda refers to it by reference and is used for as
  // long as the station runs.
  std::unique_ptr<sys::DeviceWatch> watch;
  if (!context.emulated) {
    watch = std::make_unique<sys::DeviceWatch>();
    settings.nodesChanged = [&watch] { return watch->Wait(0); };
  }

  Station station(loop, settings, std::move(history), front);
  // Must come before Announce, which ends in Changed and reads the station's numbers.
  front.SetStation(&station);
  front.Announce(settings);
  front.WriteMetrics();
  // The timer runs on the loop that Run drives, so the file is brought up to date while units are
  // being written.
  loop.StartTimer(&front, 1, kMetricsEveryMs, [&front] { front.WriteMetrics(); });
  const Station::End end = station.Run();
  trace.End();
  // Needs the outcomes Finished has filled in, so it comes after Run has returned.
  recorder.Finish(front.RecordedOutcomes(), args.json);
  loop.StopTimer(&front, 1);
  // The timer may be up to a second behind, so the last counts are drawn and written once more,
  // while the station still exists to be asked.
  front.Changed();
  front.WriteMetrics();
  front.CloseBoard();

  return Conclude(args, EndVerdict(end, station, front));
}
