#include "platform/whole_append.h"

namespace sys {

bool WholeAppender::Append(std::string_view text, std::string& error) {
  uint64_t length = 0;
  if (!target_.Length(length, error)) return false;
  if (endKnown_ && length < end_) {
    error = name_ + ": cut to " + std::to_string(length) + " bytes by another program (it held " +
            std::to_string(end_) + ")";
    return false;
  }
  // Where this appender does not know the end (the file as it was opened,
  // a piece an undo could not take out, what another program added), the
  // last byte tells whether a line is open there.
  const bool ownEnd = endKnown_ && length == end_;
  bool newLine = ownEnd && !endsLine_;
  if (!ownEnd && length > 0) {
    char last = '\n';
    if (!target_.ByteAt(length - 1, last, error)) return false;
    newLine = last != '\n';
  }
  std::string joined;
  if (newLine) {
    joined.reserve(text.size() + 1);
    joined += '\n';
    joined += text;
    text = joined;
  }
  if (target_.WriteAtEnd(text, error) && target_.Sync(error)) {
    endKnown_ = true;
    end_ = length + text.size();
    endsLine_ = text.empty() || text.back() == '\n';
    return true;
  }
  // Undone: the record is not in the file, not even in part. The reason
  // given is the write's or the sync's, not the undo's.
  std::string undoError;
  endKnown_ = target_.CutTo(length, undoError);
  if (endKnown_) {
    end_ = length;
    endsLine_ = !newLine;
    target_.Sync(undoError);
  } else {
    error += "; the part written could not be taken out (" + undoError + ")";
  }
  return false;
}

}  // namespace sys
