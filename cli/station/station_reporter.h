// The command line's side of the station: it hears the station's events,
// decides what each means (the record it makes, the counts), keeps the
// record in the log before anything is shown, counts it, and tells the
// output forms. It draws nothing itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/report_trace.h"
#include "app/station.h"
#include "arguments.h"
#include "commands/recorder.h"
#include "commands/upgrade_job.h"
#include "metrics_file.h"
#include "render/renderer.h"
#include "unit_log.h"
#include "unit_recordings.h"

// What the station's units come to: the counts of this run.
struct Tally {
  uint64_t complete = 0;
  uint64_t failed = 0;
  uint64_t refused = 0;
  uint64_t unknown = 0;  // from an earlier run of the station

  // "12 units written: 10 complete, 2 failed; 1 refused"
  std::string Text(uint64_t written) const;
};

class StationReporter : public StationDelegate {
 public:
  StationReporter(const Arguments& args, const Image& image, MessageLoop& loop, std::string host,
                  ReportTrace* trace, const UnitRecordings& recordings, Renderer& forms,
                  bool fastTicks);

  UnitLog* Log() { return args_.log ? &log_ : nullptr; }
  const Tally& Counts() const { return tally_; }
  const std::string& RecordError() const { return recordError_; }
  // The units whose result was failed or unknown, in the order their
  // results came; the first kMaxUnfinished of them, and how many in all.
  static constexpr size_t kMaxUnfinished = 1000;
  const std::vector<UnitNotComplete>& Unfinished() const { return unfinished_; }
  uint64_t UnfinishedCount() const { return unfinishedCount_; }
  void SetStation(const Station* station) { station_ = station; }

  // A unit an earlier run was writing when it stopped without a word: its
  // result "unknown", recorded. False when the log could not take it.
  bool RecordUnknown(const base::FlatJsonObject& start);
  // The station starts.
  void Announce(const StationSettings& settings);
  // Replaces the counters' file when they changed; a file that cannot be
  // written is told once as a fault and the station goes on (the log is
  // its record).
  void WriteMetrics();
  // Results the log could not take when they came: one more try. The
  // number still not in it.
  size_t WriteHeldResults();

  // StationDelegate
  void Arrived(const StationUnit& unit, const std::string* earlier) override;
  void Left(const StationUnit& unit) override;
  bool Starting(const StationUnit& unit) override;
  std::unique_ptr<StationJob> MakeJob(const StationUnit& unit,
                                      std::function<void()> onMessage) override;
  bool Finished(const StationUnit& unit, StationJob& job) override;
  bool Refused(const StationUnit& unit, const char* reason) override;
  void Changed() override;

 private:
  // One record in the log (the disk) first. False when the log could not
  // take it; the first such failure is told as a fault. A result (`hold`)
  // the log could not take is held for a later try (UnitLog::Append).
  bool Keep(const std::string& record, bool hold);
  // A unit's result: kept, counted by `count`, then told.
  bool Conclude(const ResultEvent& e);

  const Arguments& args_;
  const Image& image_;
  ReportTrace* trace_ = nullptr;
  const UnitRecordings& recordings_;
  MessageLoop& loop_;
  const std::string host_;
  Renderer& forms_;
  const bool fastTicks_;
  UnitLog log_;
  StationMetrics metrics_;
  Tally tally_;
  std::string recordError_;
  std::string metricsError_;
  std::vector<UnitNotComplete> unfinished_;
  uint64_t unfinishedCount_ = 0;
  const Station* station_ = nullptr;
};
