// Whose answer is whose: the worker's judgement of every valid answer the
// reader queued, one request at a time. Nothing here touches a thread or a
// clock: the caller passes the times (microseconds of one steady clock), so
// the rules can be driven by hand in tests.
//
// An answer carries its request's command + 1 and, in byte 3, 0xFF for yes.
// That is all a host may rely on. Matched by command alone, a late or
// repeated answer stands in for the next request's, and a block the device
// rejected (not stored) can then pass for acknowledged. Two ways keep the
// answers in step:
//
// Counting (every device at first, and any device whose bytes 1-2 say
// nothing usable). Each write may bring one answer, within the horizon (the
// wait per attempt plus kStrayHorizonMs) after it. Before a request goes out,
// the answers that earlier writes of its command may still bring are waited
// for, until they came or their horizon passed; so every answer in the
// request's own window is its own, and a rejection there sends it again. A
// request's window holds the answers that arrive after its first write.
// Answers that outnumber the writes (a repeated answer, or one later than
// the horizon) show that the counting may have slipped: from then on a
// rejection that earlier writes of its command could own cannot be placed,
// and a rejection already placed by the counting may have been another
// block's; either ends the transfer out of step. The first request of a
// command in a transfer (the header, block 0) has no earlier writes that
// could own its answers: a rejection is always its own.
//
// The echo (learnt). Many devices repeat the request's bytes 1-2 (a data
// block's index) in their answer. That is believed only on evidence: answers
// with a sound checksum naming the awaited non-zero index, for two requests
// running, and never from a device that named a block that was not sent.
// From then on an answer is placed by the index it names: an
// acceptance confirms its block, a rejection sends the awaited block again,
// an answer naming another block is a stray. Two attempts running that
// bring only answers naming one and the same other index show that the
// device stopped echoing: the request, and those after it, go back to
// counting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "protocol/report.h"

// A valid answer as the reader queued it: its checksum holds and its command
// is the one awaited; byte 3 is not judged yet.
struct QueuedAnswer {
  Report report;
  uint64_t arrivalUs = 0;
};

class AnswerMatcher {
 public:
  // What the answers allow.
  enum class Verdict {
    kWaiting,    // nothing decided: keep waiting
    kAccepted,   // the request is acknowledged
    kRejected,   // the request's own answer said no: send it again
    kOutOfStep,  // no rule can place the answers: whose was whose is unknown
  };
  struct Placement {
    Verdict verdict = Verdict::kWaiting;
    bool stray = false;  // the answer was another request's
  };

  // `horizonUs`: how long after a write its answer may still come.
  explicit AnswerMatcher(uint64_t horizonUs) : horizonUs_(horizonUs) {}
  void SetHorizonUs(uint64_t horizonUs) { horizonUs_ = horizonUs; }
  uint64_t HorizonUs() const { return horizonUs_; }

  // A new device: nothing is known of its echo.
  void ForgetDevice();
  // A transfer starts afresh: its counts and what it found out of step go;
  // the echo learnt stays (it is the device's).
  void BeginTransfer();

  // Before a request with this answer command goes out: until when the
  // answers of earlier writes may still come and must be waited for (0:
  // nothing to wait for). Answers that come meanwhile go to Take; at the
  // deadline, EndQuiet.
  uint64_t QuietUntilUs(uint8_t answerCommand) const;
  void EndQuiet(uint8_t answerCommand);
  // After the last request of a transfer: until when a late answer could
  // still show that its acknowledgement was another's (0: none can).
  uint64_t SettleUntilUs() const;

  // One request: its bytes (command and bytes 1-2), then each write that
  // reached the device, stamped just before it was made.
  void BeginRequest(const uint8_t* request, uint64_t nowUs);
  void OnWrite(uint64_t stampUs);
  // An answer, whether a request is open or not.
  Placement Take(const QueuedAnswer& answer);
  // The wait of an attempt ran out without a decision.
  Verdict OnAttemptTimedOut();
  void EndRequest();
  // Answers the reader could not queue: the counts no longer hold.
  Verdict OnAnswersLost();

  bool Echoes() const { return echoes_; }
  bool OutOfStep() const { return outOfStep_; }
  // Answers, out of the request's last attempt, placed as other requests'.
  bool AttemptSawOthers() const { return attemptOthers_ > 0; }
  // The acknowledgement of the last request was placed by its echo.
  bool LastAcceptedByEcho() const { return lastByEcho_; }

 private:
  struct Write {
    uint64_t stampUs;
    uint16_t index;
  };
  // One answer command's writes and answers in this transfer.
  struct Stream {
    uint64_t writes = 0;
    uint64_t answers = 0;
    uint64_t expired = 0;  // writes given up as never to be answered
    uint64_t lastWriteUs = 0;
    int requests = 0;              // requests of this command so far
    bool excess = false;           // answers have outnumbered writes
    bool placedRejection = false;  // a rejection was placed by the counting
    // The newest writes, within the horizon, oldest first: a ring that
    // allocates nothing per report. Past its capacity the oldest are let go
    // (only the newest matter: which writes came after an answer, and how
    // many earlier ones may still be answered, which is then undercounted
    // only on a device answering faster than 2 ms a report).
    std::array<Write, 256> recent{};
    size_t recentFirst = 0;
    size_t recentCount = 0;
    const Write& Recent(size_t i) const { return recent[(recentFirst + i) % recent.size()]; }
    int64_t Outstanding() const {
      return static_cast<int64_t>(writes) - static_cast<int64_t>(expired) -
             static_cast<int64_t>(answers);
    }
  };
  // The stream of an answer command; a transfer has one or two.
  Stream& StreamOf(uint8_t command);
  const Stream* FindStream(uint8_t command) const;
  void Prune(Stream& s, uint64_t nowUs);
  // Counts an answer; false when it makes the answers outnumber the writes
  // in a way that leaves the transfer out of step.
  bool Count(Stream& s, uint64_t arrivalUs, bool rejection, bool mayBeMisplaced);
  Placement PlaceByEcho(const QueuedAnswer& a, Stream& s, uint16_t named, bool accepted);
  Placement PlaceByCount(const QueuedAnswer& a, Stream& s, uint16_t named, bool accepted);
  bool Sent(uint16_t index) const;
  Placement OutOfStepNow();
  void MarkNamedAccept(uint16_t index);
  bool NamedAccept(uint16_t index) const;

  uint64_t horizonUs_;
  std::vector<std::pair<uint8_t, Stream>> streams_;
  // Indices an acceptance has named in this transfer (a bit per index).
  std::vector<uint8_t> namedAccepts_ = std::vector<uint8_t>(65536 / 8, 0);
  std::vector<uint8_t> sent_ = std::vector<uint8_t>(65536 / 8, 0);
  bool echoes_ = false;
  bool echoRuledOut_ = false;  // an answer named a block never sent
  int echoRejections_ = 0;     // rejections the echo placed in this transfer
  int streak_ = 0;             // requests running whose answers named their index
  int foreignAttempts_ = 0;    // attempts running whose only answers named another index
  uint16_t foreignNamed_ = 0;  // that index
  bool outOfStep_ = false;

  // The open request.
  bool open_ = false;
  uint8_t command_ = 0;  // its answer command
  uint16_t index_ = 0;   // its bytes 1-2
  uint64_t firstWriteUs_ = 0;
  uint64_t attemptWriteUs_ = 0;
  bool anyWrite_ = false;
  int64_t earlierOwners_ = 0;  // earlier writes that may own answers in its window
  int windowAccepts_ = 0;
  int windowRejects_ = 0;
  bool namedInWindow_ = false;
  int attemptOthers_ = 0;        // answers naming another index in the attempt
  uint16_t attemptNamed_ = 0;    // the first of them
  QueuedAnswer windowAccept_{};  // the last acceptance in the window
  QueuedAnswer lastAccept_{};    // the answer that acknowledged the request
  bool lastByEcho_ = false;
  uint8_t lastCommand_ = 0;  // answer command of the open or last request
  bool anyRequest_ = false;

 public:
  // The answer that acknowledged the request (valid after kAccepted).
  const QueuedAnswer& Accepted() const { return lastAccept_; }
};
