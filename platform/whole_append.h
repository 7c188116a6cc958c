// Appending records to a file so that each is in it whole or not at all, the
// same on every system. A write cut short (a full disk, a file-size limit)
// or a sync that failed is undone: the file is cut back to its length before
// the write. Where even that fails, the cut-off piece stays, and the next
// record starts on a line of its own instead of finishing the piece's line.
// The systems give the file's operations (AppendTarget); the rule is here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

// One system's operations on an open file. Each returns false with `error`
// set to a text that names the system's reason.
class AppendTarget {
 public:
  virtual ~AppendTarget() = default;
  // The file's length now.
  virtual bool Length(uint64_t& length, std::string& error) = 0;
  // The byte at `offset`.
  virtual bool ByteAt(uint64_t offset, char& byte, std::string& error) = 0;
  // Writes all of `text` at the end; false also when only a part went in.
  virtual bool WriteAtEnd(std::string_view text, std::string& error) = 0;
  // Waits until what was written is on the disk.
  virtual bool Sync(std::string& error) = 0;
  // Cuts the file back to `length` bytes.
  virtual bool CutTo(uint64_t length, std::string& error) = 0;
};

class WholeAppender {
 public:
  // `name` names the file in the errors of its own (the file's path).
  WholeAppender(AppendTarget& target, std::string name)
      : target_(target), name_(std::move(name)) {}

  // Appends `text` (whole lines) and syncs it. False with `error` set when
  // it is not all on the disk; the file then holds none of it, or, where
  // the system could not cut it back, a piece that the next append puts on
  // a line of its own. A file shorter than this appender left it (cut by
  // another program) is refused: what it held is gone, and appending would
  // hide that.
  bool Append(std::string_view text, std::string& error);

 private:
  AppendTarget& target_;
  const std::string name_;
  // Where the file ends after this appender's last append (or undo); not
  // known before the first one and after an undo that failed.
  bool endKnown_ = false;
  uint64_t end_ = 0;
  bool endsLine_ = true;  // what ends there is a whole line (or nothing)
};

}  // namespace sys
