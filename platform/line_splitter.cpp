/*
 * Collects bytes in current_, which survives between Feed calls, so a line may span pieces; Finish
 * resets that state.
 */
#include "platform/line_splitter.h"

namespace sys {

void LineSplitter::Feed(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (tooLong_) {
        ++skipped_;
      } else {
        if (!current_.empty() && current_.back() == '\r') current_.pop_back();
        line_(current_);
      }
      current_.clear();
      tooLong_ = false;
    } else if (!tooLong_) {
      current_.push_back(c);
      // The carriage return counts towards the bound: with maxLine_ 4, "abcd\n" is delivered but
      // "abcd\r\n" is skipped.
      if (current_.size() > maxLine_) {
        tooLong_ = true;
        current_.clear();
      }
    }
  }
}

bool LineSplitter::Finish() {
  const bool cut = !current_.empty() || tooLong_;
  if (cut) ++skipped_;
  current_.clear();
  tooLong_ = false;
  return cut;
}

}  // namespace sys
