// The recorder behind --record: the sink of a report trace (app/report_trace.h)
// that writes a recording (record/recording.h) to a file.
//
// The runs' threads only record into the trace's bounded queue; the lines are
// formatted and written on the trace's own thread, so a slow or failing file
// costs recorded reports, never an answer's time. A write error on the file
// never stops a run: the recording is then marked incomplete, in its end line
// when that can still be written, and Incomplete() says so to the front end.
//
// A write's report is held until its result comes (CProtocol::ReportTap), and
// reports received meanwhile behind it, so that each write's line carries its
// result and the lines stay in the order of their times.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/report_trace.h"
#include "record/recording.h"

class RecordingSink final : public TraceSink {
 public:
  // Writes to `file`, which it owns from now on; `redact` blanks the image
  // bytes of data reports.
  RecordingSink(std::FILE* file, bool redact);
  ~RecordingSink() override;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  // A device's run is about to begin: its header line is written now (the
  // device number, the redaction and the start time are filled in here), and
  // its reports are timed from now. Returns the label of the device's source
  // in the trace (ReportTrace::Source). Any thread.
  std::string BeginDevice(recording::Header header);

  void Write(const TraceEntry& entry, std::string_view label) override;

  // Once the trace is closed (every entry handed over): each device's result
  // line, then the end line; the file is closed. `ending` brings what only
  // the caller knows (dropped entries, the exit status); the report count and
  // the incomplete flag are filled in here.
  void Finish(const std::vector<std::pair<int, recording::Outcome>>& outcomes,
              recording::Ending ending);

  // After Finish: report lines written, whether the recording misses
  // anything, and the system's text for a write that failed (empty if none).
  uint64_t Reports() const;
  bool Incomplete() const;
  std::string ErrorText() const;

 private:
  struct DeviceState {
    int number = 0;
    uint64_t startUs = 0;
    bool writing = false;  // a write's report waits for its result
    uint64_t writeStartUs = 0;
    recording::Event write;
    std::vector<recording::Event> held;  // received while the write was under way
  };
  struct CloseFile {
    void operator()(std::FILE* f) const;
  };

  DeviceState* FindLocked(std::string_view label);
  void FlushWriteLocked(DeviceState& d);
  void LineLocked(const std::string& line);

  const bool redact_;
  mutable std::mutex mutex_;  // the file, the devices, the counts
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::vector<std::unique_ptr<DeviceState>> devices_;
  uint64_t reports_ = 0;
  bool failed_ = false;
  bool incomplete_ = false;
  std::string errorText_;
};
