// tarnix-upgrade-cli station: the flashing station (app/station.h) on the
// command line's message loop, with its log, its counters, its recordings
// (one file per unit) and its verdict.
#include <memory>
#include <string>
#include <unordered_set>

#include "commands/command_loop.h"
#include "commands/commands.h"
#include "commands/interrupts.h"
#include "devices/device_table.h"
#include "platform/program_system.h"
#include "render/report_log.h"
#include "station_reporter.h"

namespace {

// How often the station looks for new device nodes, and lists the devices
// at the latest: an emulated bus has no nodes and is listed at every look.
constexpr uint32_t kTickMs = 50;
constexpr uint32_t kListEveryMs = 500;
constexpr uint32_t kEmulatedTickMs = 10;
// The counters' file is replaced at most this often.
constexpr uint32_t kMetricsEveryMs = 1000;

// The station's verdict: its status and last line, with its counts.
Verdict StationVerdict(int status, Reason reason, const std::string& message, uint64_t written,
                       const Tally& tally) {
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

// How the station ended: its status, last line and counts.
Verdict EndCounts(Station::End end, const Station& station, const StationReporter& reporter,
                  size_t unlogged) {
  const Tally& tally = reporter.Counts();
  const uint64_t written = station.Started();
  const std::string counts = tally.Text(written) + ".";
  switch (end) {
    case Station::End::kHalted:
      return StationVerdict(
          ExitStatusOf(Reason::kLogFailed), Reason::kLogFailed,
          "Station stopped: the log cannot be written (" + reporter.RecordError() + ")" +
              (unlogged == 0 ? std::string()
                             : "; " + std::to_string(unlogged) +
                                   (unlogged == 1 ? " result is" : " results are") +
                                   " not in it") +
              ". " + counts,
          written, tally);
    case Station::End::kMaxDone:
      return StationVerdict(tally.complete == written ? exit_status::kComplete : exit_status::kFailed,
                            Reason::kNone, "Station done: " + counts, written, tally);
    case Station::End::kStopped:
      break;
  }
  const size_t interrupted = station.StoppedInFlight();
  if (interrupted == 0) {
    return StationVerdict(exit_status::kComplete, Reason::kNone, "Station stopped: " + counts,
                          written, tally);
  }
  return StationVerdict(ExitStatusOf(Reason::kInterrupted), Reason::kInterrupted,
                        "Station interrupted: " + std::to_string(interrupted) +
                            (interrupted == 1 ? " unit" : " units") +
                            " stopped after the report in flight. " + counts,
                        written, tally);
}

// How the station ended, in a verdict, with the units that did not complete.
Verdict EndVerdict(Station::End end, const Station& station, const StationReporter& reporter,
                   size_t unlogged) {
  Verdict v = EndCounts(end, station, reporter, unlogged);
  v.unitsNotComplete = reporter.Unfinished();
  v.unitsNotCompleteCount = reporter.UnfinishedCount();
  return v;
}

// Opens the log and reads what it says of earlier runs, keeping the results
// of the units plugged in now; records "unknown" for the units those runs
// left unfinished. False with `error` set (the log cannot be used).
bool ReadEarlierRuns(StationReporter& reporter, Renderer& forms, const std::string& path,
                     bool oncePerSerial, StationHistory& history, std::string& error) {
  UnitLog& log = *reporter.Log();
  if (!log.Open(path, error)) return false;
  const Inventory present = TakeInventory();
  std::unordered_set<std::string> keys;
  for (const Device& d : present.devices) keys.insert(UnitKey(d));
  // A listing that was not whole cannot say which units are absent.
  auto keep = [&](const std::string& unit) { return !present.complete || keys.count(unit) > 0; };
  UnitLog::Earlier earlier;
  if (!log.Read(keep, oncePerSerial, earlier, error)) return false;
  if (earlier.cut > 0) {
    forms.Fault(FaultEvent{"station: " + std::to_string(earlier.cut) + " of the " +
                           std::to_string(earlier.lines) + " lines of " + path +
                           " hold a record cut off while it was written (a full disk, a "
                           "file-size limit, a kill or a power cut); what is cut off is passed "
                           "over"});
  }
  if (earlier.unreadable > 0) {
    forms.Fault(FaultEvent{"station: " + std::to_string(earlier.unreadable) + " of the " +
                           std::to_string(earlier.lines) + " lines of " + path +
                           " are not records; they are passed over"});
  }
  for (const base::FlatJsonObject& start : earlier.unfinished) {
    if (!reporter.RecordUnknown(start)) {
      error = reporter.RecordError();
      return false;
    }
  }
  history = std::move(earlier.history);
  return true;
}

}  // namespace

Verdict StationCommand(const Arguments& args, const CommandContext& context, Forms& forms) {
  Image image;
  if (auto refused = PrepareRuns(args, image, nullptr)) return *refused;
  std::string error;
  UnitRecordings recordings;
  if (args.record && !recordings.Open(*args.record, args.recordRedact, error)) {
    return Refusal(Reason::kUsage, "tarnix-upgrade-cli: --record " + error);
  }
  CommandLoop command(InterruptedLoop(), Interrupted());
  if (!command.Valid()) return SetUpFailure(args, command.Failure());
  MessageLoop& loop = command.Loop();

  VerboseTrace trace(args.verbose, forms);

  forms.OpenBoard();
  StationReporter reporter(args, image, loop, sys::HostName(), trace.Get(), recordings, forms,
                           forms.BoardOpen());
  StationHistory history;
  if (args.log &&
      !ReadEarlierRuns(reporter, forms, *args.log, args.oncePerSerial, history, error)) {
    return StationVerdict(ExitStatusOf(Reason::kLogFailed), Reason::kLogFailed,
                          "Station not started: the log cannot be used (" + error + ").", 0,
                          reporter.Counts());
  }

  StationSettings settings;
  settings.image = image.image;
  settings.serialPattern = args.serial;
  settings.portPattern = args.port;
  settings.oncePerSerial = args.oncePerSerial;
  settings.maxUnits = args.max.value_or(0);
  settings.maxInFlight = static_cast<size_t>(DeviceTable::kCapacity);
  settings.tickMs = context.emulated ? kEmulatedTickMs : kTickMs;
  settings.listEveryMs = context.emulated ? kEmulatedTickMs : kListEveryMs;
  std::unique_ptr<sys::DeviceWatch> watch;
  if (!context.emulated) {
    watch = std::make_unique<sys::DeviceWatch>();
    settings.nodesChanged = [&watch] { return watch->Wait(0); };
  }

  Station station(loop, settings, std::move(history), reporter);
  reporter.SetStation(&station);
  reporter.Announce(settings);
  reporter.WriteMetrics();
  loop.StartTimer(&reporter, 1, kMetricsEveryMs, [&reporter] { reporter.WriteMetrics(); });
  const Station::End end = station.Run();
  const size_t unlogged = reporter.WriteHeldResults();
  trace.End();
  loop.StopTimer(&reporter, 1);
  reporter.Changed();
  reporter.WriteMetrics();
  return EndVerdict(end, station, reporter, unlogged);
}
