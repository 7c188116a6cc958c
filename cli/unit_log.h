// The station's record of every unit (--log FILE): its start and result
// events, one JSON line each, as --json writes them (docs/json-output.md).
// Each line is appended whole with one write and is on the disk before the
// station goes on, so a power cut loses no record the station has reported
// and leaves no line half written behind a later one.
//
// At start the station reads it back: the serial numbers written complete
// (--once-per-serial), the results of the units still plugged in, and the
// starts without a result, whose units were being written when the station
// stopped without a word (killed, or the power failed): each gets its
// result "unknown" now.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/station.h"
#include "base/json_text.h"
#include "platform/record_file.h"

class UnitLog {
 public:
  // Longest line read back; a longer one is not the station's.
  static constexpr size_t kMaxLine = 64 * 1024;

  struct Earlier {
    StationHistory history;
    std::vector<base::FlatJsonObject> unfinished;  // start records that have no result
    uint64_t lines = 0;       // lines read, whole or cut off
    uint64_t unreadable = 0;  // lines that are not a record
  };

  bool Open(const std::string& path, std::string& error);
  const std::string& Path() const { return path_; }

  // Reads the log from its start. Results are kept for the units `keep`
  // says are of interest (those plugged in now), serial numbers written
  // complete only with `serials`.
  bool Read(const std::function<bool(const std::string& unit)>& keep, bool serials,
            Earlier& earlier, std::string& error);

  // Appends one record (a JSON line without its newline).
  bool Append(const std::string& record, std::string& error);

 private:
  sys::RecordFile file_;
  std::string path_;
};
