// --record DIR for the station: one recording file per unit inside DIR, so
// that a long station keeps no recording open longer than a unit's run and
// every file stays small enough to replay (upgrade --emulate=replay=FILE).
// A unit's file is named by its start time (UTC, sortable) and its serial
// number, cleaned to characters safe in a file name:
//
//   DIR/20261218T061502.123Z_SN-0042.jsonl
//
// Each file is a complete recording of one device: its header, its reports,
// its result line and the end line. The unit's recorder (and its thread)
// ends when the unit's result is known: nothing of a unit stays afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commands/recorder.h"

// One unit's recording, held by its run. A try that ends without a result
// (its unit could not be opened yet and is tried again) leaves no file.
class UnitRecording {
 public:
  UnitRecording() = default;
  ~UnitRecording();
  UnitRecording(const UnitRecording&) = delete;
  UnitRecording& operator=(const UnitRecording&) = delete;

  void Hold(std::unique_ptr<CommandRecorder> recorder) { recorder_ = std::move(recorder); }
  CommandRecorder* Get() const { return recorder_.get(); }
  // The result line and the end line written, the file closed; what went to
  // it. None when there is no recording.
  std::optional<RecordingEvent> Finish(const recording::Outcome& outcome);

 private:
  std::unique_ptr<CommandRecorder> recorder_;
  bool finished_ = false;
};

class UnitRecordings {
 public:
  // Creates DIR when it is missing and checks that a file can be made in it.
  // False with `error` naming the folder and the system's reason.
  bool Open(const std::string& dir, bool redact, std::string& error);
  bool Active() const { return !dir_.empty(); }

  // A unit's recorder, its file made in DIR; null with `error` (the file and
  // the system's reason) when the file cannot be made.
  std::unique_ptr<CommandRecorder> Begin(const Device& device, const std::string& startedUtc,
                                         std::string& error) const;

  // The file name of a unit that started at `startedUtc` (as
  // base::UtcTimeStamp writes it) with serial number `serial`.
  static std::string FileName(const std::string& startedUtc, const std::string& serial);

 private:
  std::string dir_;
  bool redact_ = false;
};
