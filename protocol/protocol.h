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
// Hand-over between Transact (worker thread) and the reader: the three pending
// members are set, read and cleared under m_pendingLock; the reader copies an
// answer into the caller's buffer under that lock and signals the response
// event after it, and Transact checks the answer and gives the buffer up under
// the same lock. So once Transact has cleared the pending members no copy can
// be under way, and no copy can overlap the check of an earlier one. A count
// of delivered answers tells Transact a signal that brings an answer from one
// left over from an earlier request.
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
  // verbose logs). Called on the writing or the reader thread; set it before
  // the reader starts.
  using ReportTap = void (*)(void* context, bool outgoing, const uint8_t* report, int length);
  void SetReportTap(ReportTap tap, void* context);

  // What happened in the last Transact, for a front end's failure detail.
  // Read it on the thread that ran the Transact, or after that thread ended.
  struct TransactStats {
    int writes = 0;
    int failedWrites = 0;
    int reconnections = 0;
  };
  TransactStats LastTransactStats() const { return m_stats; }

  // The one record of the last failed request of an operation (Download,
  // SendControl), filled where the request failed; empty after an operation
  // that succeeded. Same threading as LastTransactStats.
  struct Failure {
    uint8_t command = 0;        // the request's command code
    std::optional<int> block;   // the data block, for a request that carries one
    int attempts = 0;           // writes of the request, failed ones included
    bool stopped = false;       // ended by RequestStop, not by the device
    std::u16string channelText; // the channel's stored text (may be empty)
    uint32_t systemCode = 0;    // the system's code behind it, 0 when none
  };
  const std::optional<Failure>& LastFailure() const { return m_failure; }

  // Blocks of the current or last transfer acknowledged so far, and its block
  // count; any thread.
  int BlocksAcknowledged() const { return m_blocksAcknowledged.load(std::memory_order_relaxed); }
  int BlockCount() const { return m_blockCount.load(std::memory_order_relaxed); }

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
  std::atomic<int> m_blocksAcknowledged{0};
  std::atomic<int> m_blockCount{0};

  // Notes the request that just failed in Transact, with what the channel
  // knows of it; `block` for a request that carries one.
  void RecordFailure(uint8_t command, std::optional<int> block);
  void ClearFailure() { m_failure.reset(); }

 private:
  void Tap(bool outgoing, const uint8_t* report, int length);
  void ClearPendingLocked();  // m_pendingLock held
  // Waits up to `waitTimeout` for an answer to the pending request and
  // checks it: 1 accepted, 0 timed out, rejected or stopped.
  int AwaitAnswer(uint8_t* response, uint8_t expected, uint32_t waitTimeout);

  std::mutex m_pendingLock;  // guards the three pending members and the copy
  // Answers the reader has copied into a pending buffer, and how many of them
  // Transact has looked at; both under m_pendingLock. They tell a signal that
  // brings an answer from one left over, and spare Transact the reset of the
  // response event while nothing is left over (a system call per report).
  uint64_t m_deliveries = 0;
  uint64_t m_deliveriesSeen = 0;
  std::atomic<bool> m_stopRequested{false};
  ReportTap m_tap = nullptr;
  void* m_tapContext = nullptr;
  TransactStats m_stats;
  std::optional<Failure> m_failure;
};
