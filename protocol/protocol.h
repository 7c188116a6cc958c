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
// Which answer is whose. An answer carries the request's command + 1; a
// device may also echo the request's bytes 1-2 (the block index of a data
// report). The connection learns that from the answers: once an answer has
// echoed a non-zero index, the device echoes, and an answer whose echo
// differs from the awaited request's is a stray (a late or repeated answer to
// another request): it goes to OnUnsolicitedReport and the wait goes on. A
// device that echoes nothing (zeros there), and any device before it has
// shown an echo, is matched by command code alone; for such a device the
// answers are kept in step by counting: a request that needed more than one
// write waits for the outstanding answers of its earlier writes before the
// next request goes out, a rejected answer is taken as the request's own
// only once no answer to another write turns up within the stray horizon,
// and a transfer ends with a look for a late rejection of its last request.
//
// Hand-over between Transact (worker thread) and the reader: the pending
// members, the echo state and the answer counts are set, read and cleared
// under m_pendingLock; the reader copies an answer into the caller's buffer
// under that lock and signals the response event after it, and Transact
// checks the answer and gives the buffer up under the same lock. So once
// Transact has cleared the pending members no copy can be under way, and no
// copy can overlap the check of an earlier one. A count of signals tells
// Transact a signal that brings an answer from one left over from an earlier
// request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hid/hid.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "protocol/report.h"

class CProtocol {
 public:
  static constexpr uint8_t kNothingPending = 255;
  // How late an answer may come, beyond the wait for it, and still be told
  // apart from the next request's own answer on a device that echoes
  // nothing: the host watches for the outstanding answers of a request until
  // this long after the wait that followed its last write
  // (docs/reliability.md).
  static constexpr uint32_t kStrayHorizonMs = 300;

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
    kRejected,     // an answer came but was not accepted (status, checksum)
    kWriteFailed,  // the write itself failed (systemCode, which may be 0)
    kOutOfStep,    // answers outnumbered the writes: whose answer was whose is unknown
    kStopped,      // RequestStop
  };
  struct TransactStats {
    int writes = 0;
    int failedWrites = 0;
    int reconnections = 0;
    int strayAnswers = 0;  // answers set aside as another request's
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

  // The end of a transfer whose last request carried `request`: on a device
  // that echoes nothing, waits out the stray horizon after the last write
  // for an answer that still comes; 0 when one that is not accepted does
  // (the last request's own answer may have been a rejection that an
  // earlier request's stray answer stood in for). 1 otherwise, and at once
  // for a device that echoes.
  int SettleLastAnswer(const uint8_t* request);
  // A transfer starts afresh: what an earlier one found out of step is
  // forgotten (the echo learnt is kept: it is the device's).
  void BeginTransfer();

 private:
  void Tap(bool outgoing, const uint8_t* report, int length, int32_t result = kTapNoResult);
  void ClearPendingLocked();  // m_pendingLock held
  // Waits up to `waitTimeout` for an answer to the pending request and
  // checks it.
  // `sealedRejection` tells a well-formed answer that says no from a
  // corrupted one, for a kRejected end.
  AttemptEnd AwaitAnswer(uint8_t* response, uint8_t expected, uint32_t waitTimeout,
                         bool* sealedRejection);
  // What the reader makes of a report with the awaited or watched answer
  // command, by its echo of bytes 1-2; m_pendingLock held.
  enum class Echo { kMatches, kStray };
  Echo ClassifyEchoLocked(const uint8_t* report);
  // Counts the answers with `answerCommand` that come until `deadlineMs`, or
  // until `enough` have come (0: the whole time); the pending buffer is not
  // filled meanwhile. Returns how many came, and in `rejected` how many of
  // them were not accepted. Ends early on RequestStop.
  int WatchAnswers(uint8_t answerCommand, uint64_t deadlineMs, int enough, int* rejected);
  // After a rejected attempt on a device that echoes nothing: false when an
  // answer beyond those the request's own writes can still bring comes
  // within the horizon, or on a stop.
  bool InStepAfterRejection(uint8_t expected);
  // Until when an answer to the request in progress may still come.
  uint64_t StrayDeadline() const;
  // Answers with a sound checksum the request in progress has had.
  int RequestAnswers() const;

  mutable std::mutex m_pendingLock;  // guards the pending members, the echo state and the copy
  // Answers the reader has copied into a pending buffer, and how many of them
  // Transact has looked at; both under m_pendingLock. They tell a signal that
  // brings an answer from one left over, and spare Transact the reset of the
  // response event while nothing is left over (a system call per report).
  uint64_t m_deliveries = 0;
  uint64_t m_deliveriesSeen = 0;
  // The pending request's bytes 1-2, which an echoing device repeats.
  uint8_t m_pendingIndex[2] = {0, 0};
  // The connection's echo: learnt from the first answer that repeats a
  // non-zero index (or names another one); kept for the connection's life.
  bool m_echoes = false;
  // A request with a non-zero index was accepted with a zero echo before the
  // device showed that it echoes: that answer was another request's.
  bool m_zeroEchoAccepted = false;
  bool m_outOfStep = false;
  // While WatchAnswers runs: the answer command it counts, and the counts.
  uint8_t m_watchCommand = kNothingPending;
  int m_watchArrivals = 0;
  int m_watchRejected = 0;
  // The answer command of the last request, and the answers with a sound
  // checksum the request in progress has had (delivered or watched).
  uint8_t m_streamCommand = kNothingPending;
  int m_requestAnswers = 0;
  // A well-formed rejection was delivered since Transact last looked.
  bool m_deliveredRejection = false;
  // The worker's own: writes that reached the device for the request in
  // progress, and the time of its last write.
  int m_requestWrites = 0;
  uint64_t m_lastWriteMs = 0;
  uint32_t m_lastWaitMs = 0;  // the wait per attempt of the request in progress
  std::atomic<bool> m_stopRequested{false};
  ReportTap m_tap = nullptr;
  void* m_tapContext = nullptr;
  TransactStats m_stats;
  std::optional<Failure> m_failure;
};
