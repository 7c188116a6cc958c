#include "protocol/protocol.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kReaderIdleMs = 100;  // pause after a failed or empty read
constexpr uint32_t kStopGraceMs = 100;
}  // namespace

CProtocol::CProtocol()
    : m_expectedCmd(kNothingPending),
      m_pendingEvent(nullptr),
      m_pendingBuffer(nullptr),
      m_running(0),
      m_stoppedEvent(platform::Event::Create(platform::Event::Mode::kAutoReset)),
      m_responseEvent(platform::Event::Create(platform::Event::Mode::kAutoReset)),
      m_vid(0),
      m_pid(0),
      m_inputReportLength(0),
      m_outputReportLength(0) {}

CProtocol::~CProtocol() {
  // The owner stops the reader first, and every concrete class stops it in
  // its own destructor, before its part of the object goes. This is the last
  // safety net, for the members below.
  StopReader();
  m_stoppedEvent.reset();
  m_responseEvent.reset();
  m_path.clear();
}

int CProtocol::Prepare(int) { return 0; }

int CProtocol::WriteReport(const uint8_t* data, int length) {
  Tap(true, data, length);
  const int written = m_hid.Write(data, length);
  Tap(true, nullptr, 0, written ? kTapWriteSent : static_cast<int32_t>(m_hid.m_lastSystemError));
  return written;
}

int CProtocol::CheckResponse(const uint8_t* response, uint8_t expectedCommand, int length) {
  return CheckResponseRule(response, expectedCommand, length);
}

int CProtocol::ConfigureChannel(uint16_t vendorId, uint16_t productId, const char16_t* path) {
  m_hid.Close();
  m_vid = vendorId;
  m_pid = productId;
  m_path = path ? std::u16string(path) : std::u16string();
  m_inputReportLength = kReportLength;
  m_outputReportLength = kReportLength;
  {
    // A new device: nothing is known of its echo yet.
    std::lock_guard<std::mutex> lock(m_pendingLock);
    m_echoes = false;
    m_zeroEchoAccepted = false;
    m_outOfStep = false;
  }
  return m_hid.AllocateBuffers(kReportLength, kReportLength);
}

int CProtocol::Reconnect() {
  const std::u16string path = m_path;
  return m_hid.Connect(m_vid, m_pid, path.c_str());
}

int CProtocol::StartReader() {
  if (m_hThread) return 0;
  if (!m_stoppedEvent) return 0;
  m_running.store(1);
  m_stoppedEvent->Reset();
  m_hThread = platform::Thread::Start([this] {
    ReaderLoop();
    return 0u;
  });
  return m_hThread ? 1 : 0;
}

void CProtocol::StopReader() {
  if (!m_hThread) return;
  m_stoppedEvent->Reset();
  m_running.store(0);
  if (m_hid.m_rOverLap.hEvent) m_hid.m_rOverLap.hEvent->Set();
  if (m_stoppedEvent->Wait(kStopGraceMs) != platform::WaitResult::kSignalled) {
    // The first signal is lost when the reader reset the event just after it.
    if (m_hid.m_rOverLap.hEvent) m_hid.m_rOverLap.hEvent->Set();
    m_stoppedEvent->Wait(platform::kInfinite);
  }
  m_hThread.reset();  // joins: the thread has left its loop
}

void CProtocol::ReaderLoop() {
  platform::Event* readEvent = m_hid.m_rOverLap.hEvent.get();
  // The pause after a failed read or while the channel is closed is a wait on
  // the read event, not a plain sleep: Connect signals that event once the
  // new handles are in place, so the reader is reading again before the one
  // attempt that follows a reconnection waits for its answer.
  auto idle = [&] {
    if (!m_running.load()) return;
    if (readEvent) {
      readEvent->Wait(kReaderIdleMs);
    } else {
      platform::SleepMs(kReaderIdleMs);
    }
  };
  // The reader keeps its share of the read handle from one read to the next
  // and lets go of it as soon as the channel replaces or closes the handle
  // (its generation changes) or a read on it fails, so a handle given up by
  // Connect or Close is released here, never under a read.
  DeviceHandle handle;
  uint32_t generation = 0;
  while (m_running.load()) {
    if (!m_hid.IsConnected()) {
      handle.reset();
    } else if (!handle || m_hid.ReadGeneration() != generation) {
      handle = m_hid.ReadHandle(&generation);
    }
    if (!handle || readEvent == nullptr || !m_hid.m_rBuffer) {
      handle.reset();
      if (readEvent) {
        // Reset before looking again, so a Connect that completes meanwhile
        // leaves the event set for the wait below.
        readEvent->Reset();
        if (m_hid.IsConnected()) continue;
      }
      idle();
      continue;
    }
    uint8_t* buffer = m_hid.m_rBuffer.get();
    std::memset(buffer, 0, m_hid.m_rBufferSize);
    size_t transferred = 0;
    const auto status = handle->Read(buffer, m_hid.m_rBufferSize, &transferred, *readEvent);
    if (status == platform::HidFile::ReadStatus::kWoken) {
      // Connect or StopReader. The event is reset only here, before the loop
      // looks at the handle and the running flag again, so a read that ends
      // with a report costs no reset, and a signal given after this reset
      // ends the next read.
      readEvent->Reset();
      continue;
    }
    if (status != platform::HidFile::ReadStatus::kCompleted || transferred == 0) {
      handle.reset();
      // A read can fail without looking at the wake event, which may then
      // still be set (by a Connect, or by anyone): reset it, or the pause
      // below would end at once and the reader would spin on a dead handle.
      // A Connect after the reset sets it again; one before it shows in the
      // generation.
      readEvent->Reset();
      if (m_hid.IsConnected() && m_hid.ReadGeneration() != generation) continue;
      idle();
      continue;
    }
    // The report sits behind the report ID byte; any nonzero count is taken
    // as a whole report.
    const uint8_t* report = buffer + 1;
    Tap(false, report, m_inputReportLength);
    platform::Event* signal = nullptr;
    bool delivered = false;
    {
      std::lock_guard<std::mutex> lock(m_pendingLock);
      // Only a report whose checksum holds counts as an answer: a corrupted
      // one tells nothing of any request.
      const bool sealed =
          ReportChecksum(report, m_inputReportLength - 1) == report[kChecksumIndex];
      if (m_pendingBuffer != nullptr && report[0] == m_expectedCmd) {
        if (ClassifyEchoLocked(report) == Echo::kMatches) {
          std::memcpy(m_pendingBuffer, report, static_cast<size_t>(m_inputReportLength));
          ++m_deliveries;
          if (sealed) ++m_requestAnswers;
          // A second answer may overwrite the first before Transact looks:
          // a rejection among them must not be lost under an acceptance.
          if (sealed && report[kStatusIndex] != kStatusAccepted) m_deliveredRejection = true;
          signal = m_pendingEvent;
          delivered = true;
        }
      } else if (m_watchCommand != kNothingPending && report[0] == m_watchCommand) {
        // Counted for a request that watches for its outstanding answers;
        // the report itself goes nowhere.
        if (ClassifyEchoLocked(report) == Echo::kMatches && sealed) {
          ++m_requestAnswers;
          ++m_watchArrivals;
          if (report[kStatusIndex] != kStatusAccepted) ++m_watchRejected;
          ++m_deliveries;
          signal = m_responseEvent.get();
        }
      } else if (report[0] == m_streamCommand && sealed) {
        // An answer that nothing awaits: on a device that echoes nothing,
        // answers have outnumbered the writes. A rejection among them may be
        // the answer of a block that another block's answer stood in for.
        if (ClassifyEchoLocked(report) == Echo::kMatches && !m_echoes &&
            report[kStatusIndex] != kStatusAccepted) {
          m_outOfStep = true;
        }
      }
    }
    // Signalled once the lock is free, so the woken Transact does not at once
    // block on it. The event is the object's own and outlives the reader; a
    // signal that comes after Transact gave up is a left-over it discards.
    if (signal) signal->Set();
    if (!delivered) OnUnsolicitedReport(report);
  }
  m_stoppedEvent->Set();
}

CProtocol::Echo CProtocol::ClassifyEchoLocked(const uint8_t* report) {
  const bool echoed = report[1] != 0 || report[2] != 0;
  if (echoed) {
    // Only a device that echoes puts a non-zero index there. Learning it
    // shows that an earlier request taken with a zero echo took another
    // request's answer.
    if (!m_echoes && m_zeroEchoAccepted) m_outOfStep = true;
    m_echoes = true;
    const bool same = report[1] == m_pendingIndex[0] && report[2] == m_pendingIndex[1];
    return same ? Echo::kMatches : Echo::kStray;
  }
  const bool indexed = m_pendingIndex[0] != 0 || m_pendingIndex[1] != 0;
  // An echoing device's answer to a request with index 0.
  if (indexed && m_echoes) return Echo::kStray;
  return Echo::kMatches;
}

bool CProtocol::DeviceEchoes() const {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  return m_echoes;
}

int CProtocol::Transact(const uint8_t* request, uint8_t* response, uint8_t attempts,
                        uint32_t waitTimeout) {
  std::memset(response, 0, kReportBufferLength);
  const uint8_t expected = static_cast<uint8_t>(request[0] + 1);
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    // Answers delivered to an earlier request left their signal behind: it
    // must not end this request's first wait.
    if (m_responseEvent && m_deliveries != m_deliveriesSeen) {
      m_responseEvent->Reset();
      m_deliveriesSeen = m_deliveries;
    }
    m_pendingIndex[0] = request[1];
    m_pendingIndex[1] = request[2];
    m_requestAnswers = 0;
    m_deliveredRejection = false;
    m_streamCommand = expected;
    m_pendingEvent = m_responseEvent.get();
    m_expectedCmd = expected;
    m_pendingBuffer = m_responseEvent ? response : nullptr;
  }
  m_requestWrites = 0;
  m_lastWaitMs = waitTimeout;
  TransactStats stats;
  AttemptEnd end = AttemptEnd::kNone;
  int remaining = attempts;
  while (remaining != 0 && !StopRequested()) {
    ++stats.writes;
    if (WriteReport(request, m_outputReportLength)) {
      ++m_requestWrites;
      m_lastWriteMs = platform::MonotonicMs();
      bool sealedRejection = false;
      end = m_responseEvent ? AwaitAnswer(response, expected, waitTimeout, &sealedRejection)
                            : AttemptEnd::kNoAnswer;
      if (end == AttemptEnd::kAnswered || end == AttemptEnd::kOutOfStep ||
          end == AttemptEnd::kStopped) {
        break;
      }
      --remaining;
      // On a device that echoes nothing, a rejection may be the answer to
      // another request; resend only once the answers are known to be in
      // step, or the block it was for would never be sent again.
      if (sealedRejection && remaining != 0 && !DeviceEchoes() &&
          !InStepAfterRejection(expected)) {
        end = AttemptEnd::kOutOfStep;
        break;
      }
    } else {
      ++stats.failedWrites;
      stats.lastWriteError = m_hid.m_lastSystemError;
      end = AttemptEnd::kWriteFailed;
      --remaining;
      if (remaining == 1) {
        // One attempt left: reopen the channel from scratch before it.
        ++stats.reconnections;
        const std::u16string path = m_path;
        m_hid.Connect(m_vid, m_pid, path.c_str());
      }
    }
  }
  if (end != AttemptEnd::kAnswered && StopRequested()) end = AttemptEnd::kStopped;
  if (end == AttemptEnd::kAnswered) {
    // AwaitAnswer gave the buffer up with its check. On a device that echoes
    // nothing, the earlier writes of a resent request may still be answered:
    // those answers are waited for here, so that none of them is taken for
    // the next request's.
    const int outstanding = m_requestWrites - RequestAnswers();
    if (outstanding > 0 && !DeviceEchoes()) {
      int rejected = 0;
      WatchAnswers(expected, StrayDeadline(), outstanding, &rejected);
      // A rejection among them is this request's own, or the answer of an
      // earlier block that a stray answer stood in for: which, no host can
      // tell on such a device.
      if (rejected > 0) {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        m_outOfStep = true;
      }
    }
  } else {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    ClearPendingLocked();
  }
  stats.lastAttempt = end;
  m_stats = stats;
  return end == AttemptEnd::kAnswered ? 1 : 0;
}

int CProtocol::RequestAnswers() const {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  return m_requestAnswers;
}

uint64_t CProtocol::StrayDeadline() const {
  return m_lastWriteMs + m_lastWaitMs + m_strayHorizonMs;
}

bool CProtocol::InStepAfterRejection(uint8_t expected) {
  // Every write of this request may still be answered once; an answer
  // beyond those within the horizon means that an answer taken earlier was
  // another request's.
  const int answers = RequestAnswers();
  const int outstanding = std::max(0, m_requestWrites - answers);
  // More answers than writes already: one of them was another request's.
  const int came = answers > m_requestWrites ? 0 : WatchAnswers(expected, StrayDeadline(), 0, nullptr);
  std::lock_guard<std::mutex> lock(m_pendingLock);
  if (answers > m_requestWrites || came > outstanding) m_outOfStep = true;
  return !m_outOfStep && !StopRequested();
}

int CProtocol::WatchAnswers(uint8_t answerCommand, uint64_t deadlineMs, int enough, int* rejected) {
  uint8_t* buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    buffer = m_pendingBuffer;
    m_pendingBuffer = nullptr;  // counted, not delivered, while the watch lasts
    m_watchCommand = answerCommand;
    m_watchArrivals = 0;
    m_watchRejected = 0;
  }
  int came = 0;
  int notAccepted = 0;
  for (;;) {
    const uint64_t now = platform::MonotonicMs();
    bool done = now >= deadlineMs || StopRequested();
    {
      std::lock_guard<std::mutex> lock(m_pendingLock);
      came = m_watchArrivals;
      notAccepted = m_watchRejected;
      m_deliveriesSeen = m_deliveries;
      done = done || m_outOfStep || (enough > 0 && came >= enough);
      if (done) {
        m_watchCommand = kNothingPending;
        m_pendingBuffer = buffer;
        break;
      }
    }
    m_responseEvent->Wait(static_cast<uint32_t>(deadlineMs - now));
  }
  if (rejected) *rejected = notAccepted;
  return came;
}

int CProtocol::SettleLastAnswer(const uint8_t* request) {
  if (!m_responseEvent || DeviceEchoes()) return 1;
  const uint8_t expected = static_cast<uint8_t>(request[0] + 1);
  int rejected = 0;
  WatchAnswers(expected, StrayDeadline(), 0, &rejected);
  std::lock_guard<std::mutex> lock(m_pendingLock);
  if (rejected > 0) m_outOfStep = true;
  if (!m_outOfStep) return 1;
  m_stats.lastAttempt = AttemptEnd::kOutOfStep;
  return 0;
}

void CProtocol::BeginTransfer() {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  m_outOfStep = false;
  m_zeroEchoAccepted = false;
}

CProtocol::AttemptEnd CProtocol::AwaitAnswer(uint8_t* response, uint8_t expected,
                                             uint32_t waitTimeout, bool* sealedRejection) {
  const uint64_t start = platform::MonotonicMs();
  uint32_t left = waitTimeout;
  for (;;) {
    if (m_responseEvent->Wait(left) != platform::WaitResult::kSignalled) {
      std::lock_guard<std::mutex> lock(m_pendingLock);
      m_deliveriesSeen = m_deliveries;
      return m_outOfStep ? AttemptEnd::kOutOfStep : AttemptEnd::kNoAnswer;
    }
    std::lock_guard<std::mutex> lock(m_pendingLock);
    // RequestStop signals the same event; a stop ends the request here.
    if (StopRequested()) return AttemptEnd::kStopped;
    if (m_outOfStep) return AttemptEnd::kOutOfStep;
    // A signal with no answer delivered since the last look is a left-over
    // of an earlier request (the reader signals after it lets go of the
    // lock): keep waiting out what is left of this attempt's time.
    if (m_deliveries == m_deliveriesSeen) {
      const uint64_t elapsed = platform::MonotonicMs() - start;
      left = elapsed >= waitTimeout ? 0 : waitTimeout - static_cast<uint32_t>(elapsed);
      continue;
    }
    m_deliveriesSeen = m_deliveries;
    const bool rejectionAmong = m_deliveredRejection;
    m_deliveredRejection = false;
    // The answer in the buffer may also be one that came after an earlier
    // attempt of this request timed out.
    if (!CheckResponse(response, expected, m_inputReportLength - 1) || rejectionAmong) {
      // A well-formed answer that says no, as against a corrupted one.
      *sealedRejection = rejectionAmong || (ReportChecksum(response, m_inputReportLength - 1) ==
                                                response[kChecksumIndex] &&
                                            response[0] == expected);
      return AttemptEnd::kRejected;
    }
    const bool indexed = m_pendingIndex[0] != 0 || m_pendingIndex[1] != 0;
    if (indexed && !m_echoes && response[1] == 0 && response[2] == 0) m_zeroEchoAccepted = true;
    ClearPendingLocked();  // the buffer is given up in the same hold of the lock
    return AttemptEnd::kAnswered;
  }
}

void CProtocol::ClearPendingLocked() {
  m_pendingBuffer = nullptr;
  m_pendingEvent = nullptr;
  m_expectedCmd = kNothingPending;
}

void CProtocol::RequestStop() {
  m_stopRequested.store(true, std::memory_order_release);
  // Wakes a Transact waiting for its answer; it sees the stop and gives up.
  if (m_responseEvent) m_responseEvent->Set();
}

void CProtocol::SetReportTap(ReportTap tap, void* context) {
  m_tap = tap;
  m_tapContext = context;
}

void CProtocol::RecordFailure(uint8_t command, std::optional<int> block) {
  Failure f;
  f.command = command;
  f.block = block;
  f.attempts = m_stats.writes;
  f.stopped = StopRequested();
  f.lastAttempt = m_stats.lastAttempt;
  f.channelText = m_hid.ErrorText();
  // The system's code belongs to the record only when the last attempt was
  // a failed write: an earlier failure's code would describe another attempt.
  f.systemCode = m_stats.lastAttempt == AttemptEnd::kWriteFailed ? m_stats.lastWriteError : 0;
  m_failure = std::move(f);
}

void CProtocol::Tap(bool outgoing, const uint8_t* report, int length, int32_t result) {
  if (m_tap) m_tap(m_tapContext, outgoing, report, length, result);
}
