// Files a station keeps on the disk: its record, which must survive a power
// cut, and its counters, which a monitor reads while they are replaced. One
// implementation per system (linux/record_file_linux.cpp,
// windows/record_file_win.cpp); the lines are split in one place
// (line_splitter.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sys {

// A file that whole lines are appended to, each on the disk before the
// caller goes on, and each in it whole or not at all (whole_append.h).
// Opened once; held by this process alone while open (a second station on
// the same file is refused).
class RecordFile {
 public:
  RecordFile();
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens `path` to read and append, making it (and syncing its folder) when
  // missing; it must be a regular file. False with `error` set.
  bool Open(const std::string& path, std::string& error);

  // What ReadLines passed over.
  struct Passed {
    uint64_t tooLong = 0;  // lines longer than the bound
    bool cutEnd = false;   // a last line without its newline: a record cut off
  };
  // Calls `line` for each whole line from the start, without its newline.
  // Lines longer than `maxLine` bytes and a last line without a newline are
  // not handed over but told in `passed`; a cut-off end is ended with a
  // newline, so that the next record starts a line of its own. False with
  // `error` set when the file cannot be read.
  bool ReadLines(size_t maxLine, const std::function<void(std::string_view)>& line,
                 Passed& passed, std::string& error);

  // Appends `text` (whole lines) and waits until it is on the disk; a write
  // or sync that fails is undone. False with `error` set when it is not all
  // written and synced, and also, before anything is written, when the file
  // is no longer the one the path names (deleted or renamed while open,
  // where the system allows that) or another program cut it shorter.
  bool Append(std::string_view text, std::string& error);

 private:
  struct Handle;
  Handle* handle_;
};

// Writes `content` to a new file beside `path`, syncs it and renames it over
// `path`: a reader finds the old file or the new one, never a part.
bool ReplaceContent(const std::string& path, std::string_view content, std::string& error);

// This machine's name, as the system gives it; empty when it does not.
std::string HostName();

}  // namespace sys
