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
// caller goes on. Opened once; held by this process alone while open (a
// second station on the same file is refused).
class RecordFile {
 public:
  RecordFile();
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens `path` to read and append, making it (and syncing its folder) when
  // missing; it must be a regular file. False with `error` set.
  bool Open(const std::string& path, std::string& error);

  // Calls `line` for each whole line from the start, without its newline.
  // A line longer than `maxLine` bytes, and a last line without a newline
  // (a record cut off), are skipped and counted in `skipped`; a cut-off end
  // is ended with a newline, so that the next record starts a line of its
  // own. False with `error` set when the file cannot be read.
  bool ReadLines(size_t maxLine, const std::function<void(std::string_view)>& line,
                 uint64_t& skipped, std::string& error);

  // Appends `text` (whole lines) with one write and waits until it is on the
  // disk. False with `error` set when it is not all written and synced.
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
