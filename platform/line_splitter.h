// The lines of a file read in pieces, the same on every system: each whole
// line is handed over without its newline (and without the carriage return
// before it, as a file written on Windows has it); a line longer than the
// bound is counted instead, and a last line without its newline (cut off)
// is told at the end.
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
  // At the end of the file: true when a last line was cut off (of any
  // length); the caller then ends it, so that the next line starts anew.
  bool Finish();
  // Lines, ended by a newline, that were longer than the bound.
  uint64_t TooLong() const { return tooLongLines_; }

 private:
  const size_t maxLine_;
  const LineFn& line_;
  std::string current_;
  bool tooLong_ = false;
  uint64_t tooLongLines_ = 0;
};

}  // namespace sys
