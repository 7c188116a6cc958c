// --record FILE: the command line's recording of an upgrade, for a bug report
// or a test (docs/recording.md). Every report each run writes and reads goes
// through a report trace of its own (a bounded queue that the runs never wait
// for) to the recording sink, which writes the file on the trace's thread.
// With --verbose too, each run's reports go to both traces, so a stalled
// standard error costs the recording nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device_inventory.h"
#include "app/recording_sink.h"  // and the recording's lines (record/recording.h)
#include "app/report_trace.h"
#include "app/upgrade_run.h"
#include "outcome/events.h"

class CommandRecorder {
 public:
  CommandRecorder() = default;
  // Finishes a recording that Finish was not called for (a run refused
  // before any device was written): its end line still goes out.
  ~CommandRecorder();
  CommandRecorder(const CommandRecorder&) = delete;
  CommandRecorder& operator=(const CommandRecorder&) = delete;

  // Creates FILE and starts the recorder's thread. False with `error` naming
  // the file and the system's reason.
  bool Open(const std::string& path, bool redact, std::string& error);
  bool Active() const { return sink_ != nullptr; }
  const std::string& Path() const { return path_; }

  // The device's header line; the context for the run's report tap.
  void* BeginDevice(const Device& device, int32_t imageSize, const std::string& imageSha256);

  // After the runs: each device's result line and the end line; what went
  // to the file (how many reports, whether the recording is incomplete).
  // None when there is no recording, or it was finished before.
  std::optional<RecordingEvent> Finish(const std::vector<recording::Outcome>& outcomes);

  // The report tap of a run that both the verbose trace and the recording
  // observe; either source may be null.
  void AttachTaps(UpgradeRun& run, void* verboseSource, void* recordSource);

 private:
  struct TapPair {
    void* first;
    void* second;
  };
  static void BothTaps(void* context, bool outgoing, const uint8_t* report, int length,
                       int32_t result);

  std::string path_;
  std::unique_ptr<RecordingSink> sink_;
  std::unique_ptr<ReportTrace> trace_;
  std::deque<TapPair> pairs_;  // elements never move: runs hold their addresses
  bool finished_ = false;
};

// What a run came to, as its result line in a recording says it.
recording::Outcome RecordedOutcome(const RunOutcome& outcome, const std::string& message);
