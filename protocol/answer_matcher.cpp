#include "protocol/answer_matcher.h"

#include <algorithm>

namespace {

uint16_t NamedIndex(const Report& r) { return static_cast<uint16_t>(r.bytes[1] << 8 | r.bytes[2]); }

}  // namespace

AnswerMatcher::Stream& AnswerMatcher::StreamOf(uint8_t command) {
  for (auto& [c, s] : streams_) {
    if (c == command) return s;
  }
  streams_.emplace_back(command, Stream{});
  return streams_.back().second;
}

const AnswerMatcher::Stream* AnswerMatcher::FindStream(uint8_t command) const {
  for (const auto& [c, s] : streams_) {
    if (c == command) return &s;
  }
  return nullptr;
}

void AnswerMatcher::ForgetDevice() {
  echoes_ = false;
  echoRuledOut_ = false;
  streak_ = 0;
  foreignAttempts_ = 0;
  BeginTransfer();
}

void AnswerMatcher::BeginTransfer() {
  streams_.clear();
  std::fill(namedAccepts_.begin(), namedAccepts_.end(), 0);
  std::fill(sent_.begin(), sent_.end(), 0);
  outOfStep_ = false;
  open_ = false;
  anyRequest_ = false;
  lastByEcho_ = false;
  foreignAttempts_ = 0;
  echoRejections_ = 0;
}

void AnswerMatcher::Prune(Stream& s, uint64_t nowUs) {
  while (s.recentCount > 0 && s.Recent(0).stampUs + horizonUs_ <= nowUs) {
    s.recentFirst = (s.recentFirst + 1) % s.recent.size();
    --s.recentCount;
  }
}

void AnswerMatcher::MarkNamedAccept(uint16_t index) {
  namedAccepts_[index >> 3] = static_cast<uint8_t>(namedAccepts_[index >> 3] | (1u << (index & 7)));
}

bool AnswerMatcher::NamedAccept(uint16_t index) const {
  return (namedAccepts_[index >> 3] >> (index & 7)) & 1u;
}

bool AnswerMatcher::Sent(uint16_t index) const { return (sent_[index >> 3] >> (index & 7)) & 1u; }

uint64_t AnswerMatcher::QuietUntilUs(uint8_t answerCommand) const {
  if (echoes_ || outOfStep_) return 0;
  const Stream* s = FindStream(answerCommand);
  if (s == nullptr || s->Outstanding() <= 0) return 0;
  return s->lastWriteUs + horizonUs_;
}

void AnswerMatcher::EndQuiet(uint8_t answerCommand) {
  Stream& s = StreamOf(answerCommand);
  // Whatever is still owed will not come: an answer to those writes from
  // now on is one more than the writes.
  if (s.Outstanding() > 0) s.expired += static_cast<uint64_t>(s.Outstanding());
}

uint64_t AnswerMatcher::SettleUntilUs() const {
  if (!anyRequest_ || outOfStep_) return 0;
  // An echoed acknowledgement names its block. Only where the echo placed a
  // rejection is it worth a look for an answer that would show the echo
  // false (a rejection it placed on the wrong block).
  if (lastByEcho_ && echoRejections_ == 0) return 0;
  const Stream* s = FindStream(lastCommand_);
  // The first request of its command: no earlier answer of that command
  // could have stood in for its own.
  if (s == nullptr || s->requests <= 1) return 0;
  return s->lastWriteUs + horizonUs_;
}

void AnswerMatcher::BeginRequest(const uint8_t* request, uint64_t nowUs) {
  open_ = true;
  anyRequest_ = true;
  command_ = static_cast<uint8_t>(request[0] + 1);
  lastCommand_ = command_;
  index_ = static_cast<uint16_t>(request[1] << 8 | request[2]);
  sent_[index_ >> 3] = static_cast<uint8_t>(sent_[index_ >> 3] | (1u << (index_ & 7)));
  anyWrite_ = false;
  windowAccepts_ = 0;
  windowRejects_ = 0;
  namedInWindow_ = false;
  attemptOthers_ = 0;
  lastByEcho_ = false;
  Stream& s = StreamOf(command_);
  Prune(s, nowUs);
  ++s.requests;
  // Earlier writes that may still be answered, and so own an answer that
  // comes in this request's window. After a quiet wait there are none.
  earlierOwners_ = std::min<int64_t>(std::max<int64_t>(0, s.Outstanding()),
                                     static_cast<int64_t>(s.recentCount));
}

void AnswerMatcher::OnWrite(uint64_t stampUs) {
  Stream& s = StreamOf(command_);
  ++s.writes;
  s.lastWriteUs = stampUs;
  if (s.recentCount == s.recent.size()) {
    s.recentFirst = (s.recentFirst + 1) % s.recent.size();
    --s.recentCount;
  }
  s.recent[(s.recentFirst + s.recentCount) % s.recent.size()] = Write{stampUs, index_};
  ++s.recentCount;
  if (!anyWrite_) {
    firstWriteUs_ = stampUs;
    anyWrite_ = true;
  }
  attemptWriteUs_ = stampUs;
  attemptOthers_ = 0;
}

AnswerMatcher::Placement AnswerMatcher::OutOfStepNow() {
  outOfStep_ = true;
  return Placement{Verdict::kOutOfStep, false};
}

bool AnswerMatcher::Count(Stream& s, uint64_t arrivalUs, bool rejection, bool mayBeMisplaced) {
  ++s.answers;
  // A rejection that the counting placed, where earlier writes of its
  // command could have owned it.
  if (rejection && mayBeMisplaced) s.placedRejection = true;
  // Only writes made before it arrived can own an answer (one read just
  // before a write may be taken only after it).
  uint64_t writesBefore = s.writes;
  for (size_t i = s.recentCount; i > 0 && s.Recent(i - 1).stampUs > arrivalUs; --i) {
    --writesBefore;
  }
  if (s.answers + s.expired > writesBefore) s.excess = true;
  // Answers beyond the writes: the counting slipped somewhere, and a
  // rejection it placed may have been another block's.
  return echoes_ || !(s.excess && s.placedRejection);
}

AnswerMatcher::Placement AnswerMatcher::Take(const QueuedAnswer& a) {
  if (outOfStep_) return Placement{Verdict::kOutOfStep, false};
  const uint8_t command = a.report.bytes[0];
  const bool accepted = a.report.bytes[kStatusIndex] == kStatusAccepted;
  const uint16_t named = NamedIndex(a.report);
  Stream& s = StreamOf(command);
  const bool ours = command == lastCommand_;
  const bool inWindow = open_ && anyWrite_ && command == command_ && a.arrivalUs >= firstWriteUs_;
  if (!Count(s, a.arrivalUs, !accepted, !echoes_ && s.requests > 1)) return OutOfStepNow();
  if (ours && accepted) MarkNamedAccept(named);
  // No echoing device names a block that was never sent: bytes 1-2 are no
  // echo. (A device that names the next index, k + 1, looks exactly like an
  // echoing one once a repeated answer has shifted its answers by one.) What
  // the echo placed goes back to counting; a rejection it placed may have
  // been another block's.
  if (ours && !Sent(named)) {
    echoRuledOut_ = true;
    streak_ = 0;
    if (echoes_) {
      echoes_ = false;
      if (echoRejections_ > 0) return OutOfStepNow();
    }
  }
  // Once the echo is learnt, a rejection names its block: one that was taken
  // as acknowledged without any acceptance naming it was not stored.
  if (ours && echoes_ && !accepted && !(open_ && named == index_) && Sent(named) &&
      !NamedAccept(named)) {
    return OutOfStepNow();
  }
  if (!inWindow) return Placement{Verdict::kWaiting, true};
  if (accepted) {
    ++windowAccepts_;
    windowAccept_ = a;
  } else {
    ++windowRejects_;
  }
  return echoes_ ? PlaceByEcho(a, s, named, accepted) : PlaceByCount(a, s, named, accepted);
}

AnswerMatcher::Placement AnswerMatcher::PlaceByEcho(const QueuedAnswer& a, Stream& s,
                                                    uint16_t named, bool accepted) {
  if (named == index_) {
    if (!accepted) {
      ++echoRejections_;
      return Placement{Verdict::kRejected, false};
    }
    lastAccept_ = a;
    lastByEcho_ = true;
    return Placement{Verdict::kAccepted, false};
  }
  (void)s;
  if (a.arrivalUs >= attemptWriteUs_) {
    if (attemptOthers_ == 0) attemptNamed_ = named;
    ++attemptOthers_;
  }
  return Placement{Verdict::kWaiting, true};
}

AnswerMatcher::Placement AnswerMatcher::PlaceByCount(const QueuedAnswer& a, Stream& s,
                                                     uint16_t named, bool accepted) {
  if (named == index_ && index_ != 0) namedInWindow_ = true;
  if (!accepted) {
    // After answers outnumbered the writes, a rejection that earlier writes
    // could own cannot be placed.
    if (s.excess && s.requests > 1) return OutOfStepNow();
    return Placement{Verdict::kRejected, false};
  }
  if (windowAccepts_ > earlierOwners_) {
    lastAccept_ = a;
    lastByEcho_ = false;
    return Placement{Verdict::kAccepted, false};
  }
  // Possibly an earlier write's: keep waiting for one more.
  if (a.arrivalUs >= attemptWriteUs_) ++attemptOthers_;
  return Placement{Verdict::kWaiting, true};
}

AnswerMatcher::Verdict AnswerMatcher::OnAttemptTimedOut() {
  if (outOfStep_) return Verdict::kOutOfStep;
  if (!echoes_ || !open_) return Verdict::kWaiting;
  // Attempts running whose only answers name one and the same other index:
  // a device that answers every write, but no longer with its index. (Late
  // or repeated answers name the block they belong to, and come beside the
  // request's own.)
  if (attemptOthers_ == 0) {
    foreignAttempts_ = 0;
  } else if (foreignAttempts_ > 0 && attemptNamed_ == foreignNamed_) {
    ++foreignAttempts_;
  } else {
    foreignAttempts_ = 1;
    foreignNamed_ = attemptNamed_;
  }
  if (foreignAttempts_ < 2) return Verdict::kWaiting;
  // The device stopped echoing: back to counting, from this request's window.
  echoes_ = false;
  streak_ = 0;
  foreignAttempts_ = 0;
  if (windowAccepts_ > earlierOwners_) {
    lastAccept_ = windowAccept_;
    lastByEcho_ = false;
    return Verdict::kAccepted;
  }
  return Verdict::kWaiting;
}

void AnswerMatcher::EndRequest() {
  if (!open_) return;
  open_ = false;
  // Requests with index 0 (the header, block 0) say nothing either way.
  if (echoes_ || index_ == 0) return;
  streak_ = namedInWindow_ ? streak_ + 1 : 0;
  if (streak_ >= 2 && !echoRuledOut_) {
    echoes_ = true;
    foreignAttempts_ = 0;
  }
}

AnswerMatcher::Verdict AnswerMatcher::OnAnswersLost() {
  // The counts no longer hold: as if answers had outnumbered the writes.
  for (auto& [c, s] : streams_) {
    s.excess = true;
    if (!echoes_ && s.placedRejection) outOfStep_ = true;
  }
  return outOfStep_ ? Verdict::kOutOfStep : Verdict::kWaiting;
}
