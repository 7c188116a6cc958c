// The lines of a file read in pieces, the same on every system: each whole
// line is handed over without its newline (and without the carriage return
// before it, as a file written on Windows has it); a line longer than the
// bound, and a last line without its newline (cut off), are counted instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sys {

class LineSplitter {
 public:
  using LineFn = std::function<void(std::string_view)>;

  LineSplitter(size_t maxLine, const LineFn& line) : maxLine_(maxLine), line_(line) {}

  // The next piece of the file.
  void Feed(const char* data, size_t length);
  // At the end of the file: true when a last line was cut off (counted in
  // Skipped()); the caller then ends it, so that the next line starts anew.
  bool Finish();
  uint64_t Skipped() const { return skipped_; }

 private:
  const size_t maxLine_;
  const LineFn& line_;
  std::string current_;
  bool tooLong_ = false;
  uint64_t skipped_ = 0;
};

}  // namespace sys
