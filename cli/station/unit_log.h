// The station's record of every unit (--log FILE): its start and result
// events, one JSON line each, as --json writes them (docs/json-output.md).
// Each line is appended whole with one write and is on the disk before the
// station goes on; a write that fails (a full disk, a size limit) is taken
// out again (platform/whole_append.h), so a record is in the log whole or
// not at all, and a later one never lands on a cut one's line.
//
// At start the station reads it back: the serial numbers written complete
// (--once-per-serial), the results of the units it may meet again, and the
// starts without a result: their units were being written when an earlier
// run stopped without a word (killed, or the power failed) or could not
// write the result to the log; each gets its result "unknown" now. Texts
// read back are made printable (base::PrintableText) before they go on to
// a record or a terminal: a damaged log cannot put control characters or
// ill-formed UTF-8 there.
#pragma once

#include <cstdint>
#include <deque>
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
    // Start records that have no result, their texts made printable, and
    // their result "unknown" in history.resultOf where it is kept.
    std::vector<base::FlatJsonObject> unfinished;
    uint64_t lines = 0;       // lines read, whole or cut off
    uint64_t cut = 0;         // records cut off in the middle (no newline came after them)
    uint64_t unreadable = 0;  // lines that are not records
  };

  bool Open(const std::string& path, std::string& error);
  const std::string& Path() const { return path_; }

  // Reads the log from its start. Results are kept for the units `keep`
  // says are of interest (those plugged in now) and for every unit the
  // system told by its plugging (it may still be listed later); serial
  // numbers written complete only with `serials`.
  bool Read(const std::function<bool(const std::string& unit)>& keep, bool serials,
            Earlier& earlier, std::string& error);

  // Appends one record (a JSON line without its newline). A result (`hold`)
  // that cannot be written is held, and written ahead of the next record
  // that is appended (or by WriteHeld): once the log takes records again,
  // none is lost. A start is never held: its unit is not touched.
  bool Append(const std::string& record, bool hold, std::string& error);
  // Writes the results held; false with `error` set while any is left.
  bool WriteHeld(std::string& error);
  size_t Held() const { return held_.size(); }

 private:
  sys::RecordFile file_;
  std::string path_;
  std::deque<std::string> held_;  // results not yet in the log, in their order
};
