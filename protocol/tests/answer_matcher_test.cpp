// The matching rules on their own, driven by hand with made-up times: no
// thread, no clock, so each case is exact.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/answer_matcher.h"

namespace {

using Verdict = AnswerMatcher::Verdict;

constexpr uint64_t kMs = 1000;
constexpr uint64_t kHorizon = 500 * kMs;  // a wait of 100 ms and 400 beyond it
constexpr uint8_t kData = 0x28;
constexpr uint8_t kDataAnswer = 0x29;

std::vector<uint8_t> DataRequest(uint16_t index) {
  std::vector<uint8_t> r(kReportBufferLength, 0);
  r[0] = kData;
  r[1] = static_cast<uint8_t>(index >> 8);
  r[2] = static_cast<uint8_t>(index);
  return r;
}

QueuedAnswer Answer(uint16_t named, bool accepted, uint64_t atUs, uint8_t command = kDataAnswer) {
  QueuedAnswer a;
  std::memset(a.report.bytes, 0, sizeof a.report.bytes);
  a.report.bytes[0] = command;
  a.report.bytes[1] = static_cast<uint8_t>(named >> 8);
  a.report.bytes[2] = static_cast<uint8_t>(named);
  a.report.bytes[kStatusIndex] = accepted ? kStatusAccepted : 0x00;
  a.arrivalUs = atUs;
  return a;
}

// Drives one transfer of data blocks: a clock in microseconds and the
// matcher, with the steps a transfer takes.
class Transfer {
 public:
  Transfer() : m(kHorizon) { m.BeginTransfer(); }
  // Opens block `index` once the quiet wait before it is over (answers that
  // come meanwhile are given first), and writes it once.
  void Open(uint16_t index, const std::vector<QueuedAnswer>& meanwhile = {}) {
    for (const auto& a : meanwhile) m.Take(a);
    const uint64_t quiet = m.QuietUntilUs(kDataAnswer);
    if (quiet != 0) {
      now = std::max(now, quiet);
      m.EndQuiet(kDataAnswer);
    }
    const auto r = DataRequest(index);
    m.BeginRequest(r.data(), now);
    Write();
  }
  void Write() {
    m.OnWrite(now);
    now += 1;
  }
  // The device's answer `delayMs` after now.
  Verdict Answer(uint16_t named, bool accepted, uint64_t delayMs = 1) {
    now += delayMs * kMs;
    return m.Take(::Answer(named, accepted, now)).verdict;
  }
  Verdict TimeOut() {
    now += 100 * kMs;
    return m.OnAttemptTimedOut();
  }
  // A clean exchange for block `index` whose answer names `named`.
  void Clean(uint16_t index, uint16_t named) {
    Open(index);
    ASSERT_EQ(Answer(named, true), Verdict::kAccepted) << "block " << index;
    m.EndRequest();
  }
  uint64_t now = 1000 * kMs;
  AnswerMatcher m;
};

TEST(AnswerMatcher, BytesOneAndTwoThatAreNoEchoAreMatchedByCounting) {
  // Whatever a device puts in bytes 1-2, its answers in step acknowledge
  // every block, and no echo is learnt from them.
  struct Kind {
    const char* name;
    uint16_t (*named)(uint16_t);
  } const kinds[] = {
      {"zero", [](uint16_t) -> uint16_t { return 0; }},
      {"constant 00 01", [](uint16_t) -> uint16_t { return 1; }},
      {"swapped", [](uint16_t i) -> uint16_t { return static_cast<uint16_t>(i << 8 | i >> 8); }},
      {"index + 1", [](uint16_t i) -> uint16_t { return static_cast<uint16_t>(i + 1); }},
      {"the index from block 4 on", [](uint16_t i) -> uint16_t { return i >= 4 ? i : 0; }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    Transfer t;
    for (uint16_t i = 0; i < 12; ++i) t.Clean(i, k.named(i));
    EXPECT_FALSE(t.m.OutOfStep());
    if (std::string(k.name) == "the index from block 4 on") {
      EXPECT_TRUE(t.m.Echoes()) << "blocks 4 and 5 named their index";
    } else {
      EXPECT_FALSE(t.m.Echoes());
    }
  }
}

TEST(AnswerMatcher, TheEchoIsLearntFromTwoRequestsRunningThatNameTheirIndex) {
  Transfer t;
  t.Clean(0, 0);
  EXPECT_FALSE(t.m.Echoes()) << "index 0 tells nothing";
  t.Clean(1, 1);
  EXPECT_FALSE(t.m.Echoes()) << "one request is no repeated evidence";
  t.Clean(2, 0);
  t.Clean(3, 3);
  EXPECT_FALSE(t.m.Echoes()) << "not running";
  t.Clean(4, 4);
  EXPECT_TRUE(t.m.Echoes());
  // Learnt: an acceptance naming another block is a stray, a rejection
  // naming the awaited one sends it again.
  t.Open(5);
  EXPECT_EQ(t.Answer(4, true), Verdict::kWaiting);
  EXPECT_EQ(t.Answer(5, false), Verdict::kRejected);
  t.Write();
  EXPECT_EQ(t.Answer(5, true), Verdict::kAccepted);
  EXPECT_TRUE(t.m.LastAcceptedByEcho());
  t.m.EndRequest();
  EXPECT_NE(t.m.SettleUntilUs(), 0u) << "the echo placed a rejection: worth a look";
  t.Clean(6, 6);
  Transfer u;
  for (uint16_t i = 0; i < 6; ++i) u.Clean(i, i);
  EXPECT_EQ(u.m.SettleUntilUs(), 0u) << "an echoed acknowledgement needs no settling";
}

TEST(AnswerMatcher, ADeviceThatStopsEchoingGoesBackToCounting) {
  Transfer t;
  for (uint16_t i = 0; i < 4; ++i) t.Clean(i, i);
  ASSERT_TRUE(t.m.Echoes());
  // From block 4 on, zeros.
  t.Open(4);
  EXPECT_EQ(t.Answer(0, true), Verdict::kWaiting);
  EXPECT_EQ(t.TimeOut(), Verdict::kWaiting) << "one attempt is no repeated evidence";
  EXPECT_TRUE(t.m.AttemptSawOthers());
  t.Write();
  EXPECT_EQ(t.Answer(0, true), Verdict::kWaiting);
  EXPECT_EQ(t.TimeOut(), Verdict::kAccepted);
  EXPECT_FALSE(t.m.Echoes());
  t.m.EndRequest();
  t.Clean(5, 0);
  EXPECT_FALSE(t.m.OutOfStep());
}

TEST(AnswerMatcher, StraysOfDifferentBlocksNeverUnlearnTheEcho) {
  // Late or repeated answers name the blocks they belong to, one here and
  // another there: attempts with only those in them leave the echo as it is.
  Transfer t;
  for (uint16_t i = 0; i < 6; ++i) t.Clean(i, i);
  ASSERT_TRUE(t.m.Echoes());
  t.Open(6);
  for (uint16_t stray : {5, 4, 5, 3}) {
    EXPECT_EQ(t.Answer(stray, true), Verdict::kWaiting);
    EXPECT_EQ(t.TimeOut(), Verdict::kWaiting);
    t.Write();
  }
  EXPECT_TRUE(t.m.Echoes());
  EXPECT_EQ(t.Answer(6, true), Verdict::kAccepted);
}

TEST(AnswerMatcher, AfterAResendTheNextRequestWaitsForTheOwedAnswer) {
  Transfer t;
  t.Open(0);
  ASSERT_EQ(t.TimeOut(), Verdict::kWaiting);  // the answer is late
  t.Write();
  const uint64_t lastWrite = t.now - 1;
  ASSERT_EQ(t.Answer(0, true), Verdict::kAccepted);
  t.m.EndRequest();
  EXPECT_EQ(t.m.QuietUntilUs(kDataAnswer), lastWrite + kHorizon);
  // The owed answer comes: nothing more to wait for, and a rejection among
  // such answers is an earlier write's, harmless.
  t.m.Take(Answer(0, false, t.now + 150 * kMs));
  EXPECT_EQ(t.m.QuietUntilUs(kDataAnswer), 0u);
  EXPECT_FALSE(t.m.OutOfStep());
  t.Clean(1, 1);
}

TEST(AnswerMatcher, AnAnswerFromBeforeTheFirstWriteIsNeverTheRequestsOwn) {
  Transfer t;
  t.Clean(0, 0);
  const auto r = DataRequest(1);
  t.m.BeginRequest(r.data(), t.now);
  const uint64_t write = t.now + 10;
  // Read just before the write began.
  EXPECT_TRUE(t.m.Take(Answer(0, true, write - 1)).stray);
  t.m.OnWrite(write);
  EXPECT_EQ(t.m.OnAttemptTimedOut(), Verdict::kWaiting);
}

struct CountingCase {
  const char* course;
  // Answers after each block's write, as (named, accepted, delay) triples;
  // a delay of 0 means a time-out then a resend.
  std::vector<std::vector<int>> steps;
  bool outOfStep;
};

TEST(AnswerMatcher, WhatTheCountingCanAndCannotPlace) {
  // Every device here names nothing (zeros). One answer too many shows that
  // the counting slipped: a rejection it placed, or one after it, may have
  // been another block's.
  Transfer clean;
  for (uint16_t i = 0; i < 5; ++i) clean.Clean(i, 0);
  EXPECT_NE(clean.m.SettleUntilUs(), 0u) << "the last acknowledgement may be a repeated answer";

  {
    SCOPED_TRACE("a rejection of block 0 is always its own");
    Transfer t;
    t.Open(0);
    EXPECT_EQ(t.Answer(0, false), Verdict::kRejected);
    EXPECT_EQ(t.Answer(0, false), Verdict::kRejected) << "repeated: still block 0's";
    t.Write();
    EXPECT_EQ(t.Answer(0, true), Verdict::kAccepted);
  }
  {
    SCOPED_TRACE("a repeated acceptance alone leaves nothing out of step");
    Transfer t;
    t.Clean(0, 0);
    t.Open(1);
    EXPECT_EQ(t.Answer(0, true), Verdict::kAccepted);  // block 0's copy stands in
    t.m.EndRequest();
    t.m.Take(Answer(0, true, t.now + 1));  // block 1's own comes later
    EXPECT_FALSE(t.m.OutOfStep());
  }
  {
    SCOPED_TRACE("a rejection placed, then one answer too many");
    Transfer t;
    t.Clean(0, 0);
    t.Open(1);
    EXPECT_EQ(t.Answer(0, true), Verdict::kAccepted);  // a copy of block 0's
    t.m.EndRequest();
    t.Open(2);
    EXPECT_EQ(t.Answer(0, false), Verdict::kRejected);  // block 1's own: it was not stored
    t.Write();
    EXPECT_EQ(t.Answer(0, true), Verdict::kAccepted);
    t.m.EndRequest();
    // The settle sees block 2's second answer: one answer too many.
    t.m.Take(Answer(0, true, t.now + 1));
    EXPECT_TRUE(t.m.OutOfStep());
  }
  {
    SCOPED_TRACE("one answer too many, then a rejection");
    Transfer t;
    t.Clean(0, 0);
    t.Open(1);
    EXPECT_EQ(t.Answer(0, true), Verdict::kAccepted);
    t.m.EndRequest();
    EXPECT_TRUE(t.m.Take(Answer(0, true, t.now + 1)).stray) << "one answer too many";
    t.Open(2);
    EXPECT_EQ(t.Answer(0, false), Verdict::kOutOfStep);
  }
  {
    SCOPED_TRACE("a late rejection of the last block after a repeated answer");
    Transfer t;
    t.Clean(0, 0);
    t.Open(1);
    EXPECT_EQ(t.Answer(0, true), Verdict::kAccepted);
    t.m.EndRequest();
    ASSERT_NE(t.m.SettleUntilUs(), 0u);
    t.m.Take(Answer(0, false, t.now + 5 * kMs));
    EXPECT_TRUE(t.m.OutOfStep());
  }
}

TEST(AnswerMatcher, OnceTheEchoIsLearntARejectionNamesItsBlock) {
  // Block 2 was taken as acknowledged by counting, by block 1's repeated
  // answer; once the echo is learnt, a rejection naming block 2 shows that
  // it was not stored.
  Transfer t;
  t.Clean(0, 0);
  t.Clean(1, 1);
  t.Open(2);
  ASSERT_EQ(t.Answer(1, true), Verdict::kAccepted);
  t.m.EndRequest();
  t.Clean(3, 3);
  t.Clean(4, 4);
  ASSERT_TRUE(t.m.Echoes());
  t.Open(5);
  EXPECT_EQ(t.Answer(2, false), Verdict::kOutOfStep);

  // The same rejection after an acceptance naming block 2 is harmless.
  Transfer u;
  u.Clean(0, 0);
  u.Clean(1, 1);
  u.Open(2);
  ASSERT_EQ(u.Answer(1, true), Verdict::kAccepted);
  u.m.EndRequest();
  u.Open(3);
  ASSERT_EQ(u.Answer(2, true), Verdict::kAccepted);  // block 2's own, taken for 3's
  u.m.EndRequest();
  u.Clean(4, 3);
  u.Clean(5, 4);
  u.Clean(6, 6);
  u.Clean(7, 7);
  ASSERT_TRUE(u.m.Echoes());
  u.Open(8);
  EXPECT_EQ(u.Answer(2, false), Verdict::kWaiting);
  EXPECT_FALSE(u.m.OutOfStep());
}

TEST(AnswerMatcher, ADeviceThatNamesABlockNotSentIsNoEchoingOne) {
  // A device that names the next index (k + 1): once a repeated answer has
  // shifted its answers by one, each request's window holds an answer
  // naming the awaited index. Its first answer, naming a block not sent
  // yet, has ruled the echo out for good.
  Transfer t;
  t.Clean(0, 1);
  t.Open(1);
  ASSERT_EQ(t.Answer(1, true), Verdict::kAccepted);  // block 0's copy
  t.m.EndRequest();
  for (uint16_t i = 2; i < 8; ++i) t.Clean(i, i);  // each the block before's
  EXPECT_FALSE(t.m.Echoes());

  // An echo learnt, then an answer naming a block not sent: back to
  // counting; and out of step where the echo had placed a rejection.
  for (const bool rejected : {false, true}) {
    SCOPED_TRACE(rejected ? "after a rejection the echo placed" : "no rejection placed");
    Transfer u;
    for (uint16_t i = 0; i < 4; ++i) u.Clean(i, i);
    ASSERT_TRUE(u.m.Echoes());
    u.Open(4);
    if (rejected) {
      ASSERT_EQ(u.Answer(4, false), Verdict::kRejected);
      u.Write();
    }
    ASSERT_EQ(u.Answer(4, true), Verdict::kAccepted);
    u.m.EndRequest();
    EXPECT_EQ(u.m.SettleUntilUs() != 0, rejected);
    u.m.Take(Answer(5, true, u.now + 1));
    EXPECT_FALSE(u.m.Echoes());
    EXPECT_EQ(u.m.OutOfStep(), rejected);
  }
}

TEST(AnswerMatcher, AnAnswerOwnsOnlyWritesMadeBeforeIt) {
  // An answer taken only after block 3 was written, but read before: one
  // answer too many for the writes made until then, after a rejection the
  // counting placed.
  Transfer t;
  t.Clean(0, 0);
  t.Open(1);
  ASSERT_EQ(t.Answer(0, false), Verdict::kRejected);
  t.Write();
  ASSERT_EQ(t.Answer(0, true), Verdict::kAccepted);
  t.m.EndRequest();
  t.Open(2);
  ASSERT_EQ(t.Answer(0, true), Verdict::kAccepted);
  t.m.EndRequest();
  const uint64_t read = t.now + 1;
  t.now += 2;
  t.Open(3);
  EXPECT_EQ(t.m.Take(Answer(0, true, read)).verdict, Verdict::kOutOfStep);
}

TEST(AnswerMatcher, LostAnswersCountAsAnswersTooMany) {
  Transfer t;
  t.Clean(0, 0);
  t.Open(1);
  ASSERT_EQ(t.Answer(0, false), Verdict::kRejected);
  EXPECT_EQ(t.m.OnAnswersLost(), Verdict::kOutOfStep);
}

}  // namespace
