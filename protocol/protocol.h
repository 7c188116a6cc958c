// CProtocol: one connection to one device. It owns the HID channel, keeps the
// device's IDs and path so that it can reconnect by itself, runs a reader
// thread that receives every input report, and offers Transact: send one
// request, wait for its validated answer, resend on failure, and reconnect the
// channel once when writing keeps failing.
//
// Life of a connection: construct -> Open -> Reconnect -> StartReader ->
// Prepare(0) -> Transact... -> StopReader -> destroy. The owner always stops
// the reader before it destroys the object.
//
// Which answer is whose. The reader thread only checks an input report's
// checksum and command: a valid report with the command of the answer
// awaited goes, with its arrival time, to a small queue (AnswerQueue), and
// every other report to OnUnsolicitedReport. The worker, inside Transact,
// takes the answers from the queue and alone decides whose each one is
// (AnswerMatcher: by counting answers against writes, and by the echo of the
// request's bytes 1-2 once the device has shown it). Nothing about matching
// is shared between the threads beyond that queue and the command it takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hid/hid.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "protocol/answer_matcher.h"
#include "protocol/answer_queue.h"
#include "protocol/report.h"

class CProtocol {
 public:
  static constexpr uint8_t kNothingPending = 255;
  // How late an answer may come, beyond the wait for it, and still be told
  // apart from the next request's own answer by counting: before a request
  // goes out, the answers that earlier writes of its command may still bring
  // are waited for until this long after the wait that followed the last of
  // them (docs/reliability.md).
  static constexpr uint32_t kStrayHorizonMs = 400;

  CProtocol();
  virtual ~CProtocol();
  CProtocol(const CProtocol&) = delete;
  CProtocol& operator=(const CProtocol&) = delete;

  // Records the device and prepares the channel; does not connect.
  virtual int Open(uint16_t vendorId, uint16_t productId, const char16_t* path) = 0;
  // Readiness check once the reader runs; nonzero keeps the connection.
  virtual int Prepare(int n);
  virtual int WriteReport(const uint8_t* data, int length);
  virtual int SendControl(uint16_t selector, int32_t mode, uintptr_t reserved) = 0;
  virtual int Download(const uint8_t* image, int32_t size, int32_t* progress) = 0;
  // Every received report that is not the awaited answer, on the reader
  // thread; `report` is valid only during the call.
  virtual void OnUnsolicitedReport(const uint8_t* report) = 0;
  virtual int CheckResponse(const uint8_t* response, uint8_t expectedCommand, int length);

  int ConfigureChannel(uint16_t vendorId, uint16_t productId, const char16_t* path);
  int Reconnect();
  int StartReader();
  void StopReader();
  // `response` is the caller's 64-byte buffer. 1 when an accepted answer is in it.
  int Transact(const uint8_t* request, uint8_t* response, uint8_t attempts, uint32_t waitTimeout);

  // Asks a Transact under way (or any later one) to give up after the report
  // in flight: its wait ends at once and no further attempt is made. For a
  // user's cancel and for closing a window during a transfer. Any thread.
  void RequestStop();
  bool StopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }

  // Observer of the reports this connection sends and receives (front ends'
  // verbose logs, a recording). Called on the writing or the reader thread;
  // set it before the reader starts. A report is tapped as it is received,
  // or before it is written, with `result` kTapNoResult; after each write a
  // second call with `report` null and `length` 0 gives the write's result:
  // kTapWriteSent, or the system's code of a failed write (0 when the system
  // gave none).
  static constexpr int32_t kTapNoResult = INT32_MIN;
  static constexpr int32_t kTapWriteSent = -1;
  using ReportTap = void (*)(void* context, bool outgoing, const uint8_t* report, int length,
                             int32_t result);
  void SetReportTap(ReportTap tap, void* context);

  // What happened in the last Transact, for a front end's failure detail.
  // Read it on the thread that ran the Transact, or after that thread ended.
  // How the last attempt of a request ended.
  enum class AttemptEnd {
    kNone,         // no attempt was made
    kAnswered,     // an accepted answer
    kNoAnswer,     // the wait ran out
    kRejected,     // the request's own answer said no (status byte)
    kAnsweredOther,  // answers came, but to other requests, or none that could be its own
    kWriteFailed,  // the write itself failed (systemCode, which may be 0)
    kOutOfStep,    // answers outnumbered the writes: whose answer was whose is unknown
    kStopped,      // RequestStop
  };
  struct TransactStats {
    int writes = 0;
    int failedWrites = 0;
    int reconnections = 0;
    int strayAnswers = 0;  // answers placed as another request's
    AttemptEnd lastAttempt = AttemptEnd::kNone;
    uint32_t lastWriteError = 0;  // the system's code of the last failed write of the request
  };
  TransactStats LastTransactStats() const { return m_stats; }

  // The one record of the last failed request of an operation (Download,
  // SendControl), filled where the request failed; empty after an operation
  // that succeeded. Same threading as LastTransactStats.
  struct Failure {
    uint8_t command = 0;         // the request's command code
    std::optional<int> block;    // the data block, for a request that carries one
    int attempts = 0;            // writes of the request, failed ones included
    bool stopped = false;        // ended by RequestStop, not by the device
    AttemptEnd lastAttempt = AttemptEnd::kNone;  // how its last attempt ended
    std::u16string channelText;  // the channel's stored text (may be empty)
    uint32_t systemCode = 0;     // the code of the last attempt's failed write, 0 when none
  };
  const std::optional<Failure>& LastFailure() const { return m_failure; }

  // Blocks of the current or last transfer acknowledged so far, and its block
  // count; any thread.
  int BlocksAcknowledged() const { return m_blocksAcknowledged.load(std::memory_order_relaxed); }
  int BlockCount() const { return m_blockCount.load(std::memory_order_relaxed); }

  // Whether the device has shown that it echoes a request's bytes 1-2 in
  // its answers (learnt on this connection). Any thread.
  bool DeviceEchoes() const;

  uint16_t vendorId() const { return m_vid; }
  uint16_t productId() const { return m_pid; }
  const std::u16string& path() const { return m_path; }
  CHid& channel() { return m_hid; }
  bool ReaderRunning() const { return m_hThread != nullptr; }

 protected:
  void ReaderLoop();

  uint8_t m_expectedCmd;
  platform::Event* m_pendingEvent;
  uint8_t* m_pendingBuffer;
  std::atomic<int> m_running;
  std::unique_ptr<platform::Thread> m_hThread;
  std::unique_ptr<platform::Event> m_stoppedEvent;
  std::unique_ptr<platform::Event> m_responseEvent;
  CHid m_hid;
  uint16_t m_vid;
  uint16_t m_pid;
  std::u16string m_path;
  int m_inputReportLength;
  int m_outputReportLength;
  // kStrayHorizonMs; a test or fuzzer with waits of a few milliseconds may
  // shorten it to match.
  uint32_t m_strayHorizonMs = kStrayHorizonMs;
  std::atomic<int> m_blocksAcknowledged{0};
  std::atomic<int> m_blockCount{0};

  // Notes the request that just failed in Transact, with what the channel
  // knows of it; `block` for a request that carries one.
  void RecordFailure(uint8_t command, std::optional<int> block);
  void ClearFailure() { m_failure.reset(); }

  // A transfer starts afresh: what an earlier one found out of step is
  // forgotten (the echo learnt is kept: it is the device's).
  void BeginTransfer();
  // Before a request with this answer command: waits for the answers that
  // earlier writes of the command may still bring, as far as the counting
  // needs them (AnswerMatcher::QuietUntilUs). 0 when they show the transfer
  // out of step.
  int AwaitQuiet(uint8_t answerCommand);
  // The end of a transfer: where the last acknowledgement may have been
  // another request's answer, waits out the horizon for a late answer that
  // would show it; then looks at every answer that came. 0 when the
  // transfer is out of step.
  int SettleLastAnswer();

 private:
  void Tap(bool outgoing, const uint8_t* report, int length, int32_t result = kTapNoResult);
  // Takes the queued answers one by one until one decides the open request
  // (or the transfer), and returns that verdict; kWaiting when the queue is
  // empty first.
  AnswerMatcher::Verdict TakeQueued(TransactStats* stats);
  // Waits until `deadlineUs` for answers, taking them as they come; at the
  // deadline the attempt's time is up.
  AnswerMatcher::Verdict AwaitVerdict(uint64_t deadlineUs, TransactStats* stats);
  // Waits until `deadlineUs` (microseconds of NowUs) or a stop, taking the
  // answers that come; `until` may end it earlier.
  void WaitTaking(uint64_t deadlineUs, const std::function<bool()>& until);
  void PublishEcho();

  // The answer command the reader queues (-1: none). Written by the worker,
  // read by the reader: the one fact of the request it needs.
  std::atomic<int> m_awaitedAnswer{-1};
  AnswerQueue m_answers;
  uint64_t m_lostSeen = 0;  // the worker's: answers the queue lost, as last seen
  AnswerMatcher m_matcher{0};  // the worker's alone
  std::atomic<bool> m_echoes{false};  // the matcher's echo, for any thread
  std::atomic<bool> m_stopRequested{false};
  ReportTap m_tap = nullptr;
  void* m_tapContext = nullptr;
  TransactStats m_stats;
  std::optional<Failure> m_failure;
};
