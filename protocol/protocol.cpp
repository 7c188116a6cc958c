#include "protocol/protocol.h"

#include <chrono>
#include <cstring>

namespace {
constexpr uint32_t kReaderIdleMs = 100;  // pause after a failed or empty read
constexpr uint32_t kStopGraceMs = 100;

// The clock of writes and arrivals: microseconds, one steady clock for both
// threads, so that an answer read before a write began has the earlier time.
uint64_t NowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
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
  // A new device: nothing is known of its echo yet. Set before the reader
  // and any worker start.
  m_matcher.ForgetDevice();
  m_echoes.store(false, std::memory_order_relaxed);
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
    // Stamped at once, before anything else is done with it: an answer read
    // before a write began must have the earlier time.
    const uint64_t arrivalUs = NowUs();
    // The report sits behind the report ID byte; any nonzero count is taken
    // as a whole report.
    const uint8_t* report = buffer + 1;
    Tap(false, report, m_inputReportLength);
    // A valid answer with the awaited command goes to the worker with its
    // arrival time; the worker decides whose it is. A corrupted report tells
    // nothing of any request.
    const int awaited = m_awaitedAnswer.load(std::memory_order_acquire);
    const bool sealed = ReportChecksum(report, m_inputReportLength - 1) == report[kChecksumIndex];
    if (awaited >= 0 && report[0] == awaited && sealed) {
      m_answers.Push(report, arrivalUs);
      m_responseEvent->Set();
    } else {
      OnUnsolicitedReport(report);
    }
  }
  m_stoppedEvent->Set();
}

bool CProtocol::DeviceEchoes() const { return m_echoes.load(std::memory_order_relaxed); }

void CProtocol::PublishEcho() { m_echoes.store(m_matcher.Echoes(), std::memory_order_relaxed); }

AnswerMatcher::Verdict CProtocol::TakeQueued(TransactStats* stats) {
  const uint64_t lost = m_answers.Lost();
  if (lost != m_lostSeen) {
    m_lostSeen = lost;
    if (m_matcher.OnAnswersLost() == AnswerMatcher::Verdict::kOutOfStep) {
      return AnswerMatcher::Verdict::kOutOfStep;
    }
  }
  QueuedAnswer answer;
  while (m_answers.Pop(answer)) {
    // The reader checked the checksum and the command; whether an answer
    // that says yes is accepted is CheckResponse's to say (a device family
    // may be stricter). One it refuses counts as no answer at all.
    if (answer.report.bytes[kStatusIndex] == kStatusAccepted &&
        !CheckResponse(answer.report.bytes, answer.report.bytes[0], m_inputReportLength - 1)) {
      OnUnsolicitedReport(answer.report.bytes);
      continue;
    }
    const AnswerMatcher::Placement placed = m_matcher.Take(answer);
    if (placed.stray) {
      if (stats) ++stats->strayAnswers;
      // Another request's answer: to the device family, a report nothing
      // awaits (handed on here, on the worker, which placed it).
      OnUnsolicitedReport(answer.report.bytes);
    }
    if (placed.verdict != AnswerMatcher::Verdict::kWaiting) return placed.verdict;
  }
  return m_matcher.OutOfStep() ? AnswerMatcher::Verdict::kOutOfStep
                               : AnswerMatcher::Verdict::kWaiting;
}

AnswerMatcher::Verdict CProtocol::AwaitVerdict(uint64_t deadlineUs, TransactStats* stats) {
  for (;;) {
    const AnswerMatcher::Verdict v = TakeQueued(stats);
    if (v != AnswerMatcher::Verdict::kWaiting || StopRequested()) return v;
    const uint64_t now = NowUs();
    if (now >= deadlineUs) return m_matcher.OnAttemptTimedOut();
    // Rounded up: a wait that ends a little early only loops once more.
    m_responseEvent->Wait(static_cast<uint32_t>((deadlineUs - now + 999) / 1000));
  }
}

void CProtocol::WaitTaking(uint64_t deadlineUs, const std::function<bool()>& until) {
  for (;;) {
    if (TakeQueued(nullptr) == AnswerMatcher::Verdict::kOutOfStep || until() || StopRequested()) {
      return;
    }
    const uint64_t now = NowUs();
    if (now >= deadlineUs) return;
    m_responseEvent->Wait(static_cast<uint32_t>((deadlineUs - now + 999) / 1000));
  }
}

int CProtocol::Transact(const uint8_t* request, uint8_t* response, uint8_t attempts,
                        uint32_t waitTimeout) {
  std::memset(response, 0, kReportBufferLength);
  const uint8_t expected = static_cast<uint8_t>(request[0] + 1);
  m_pendingEvent = m_responseEvent.get();
  m_expectedCmd = expected;
  m_pendingBuffer = response;
  // From now on the reader queues this command's answers, and goes on doing
  // so after the request, for the answers its writes may still bring.
  m_awaitedAnswer.store(expected, std::memory_order_release);
  m_matcher.SetHorizonUs((static_cast<uint64_t>(waitTimeout) + m_strayHorizonMs) * 1000u);
  m_matcher.BeginRequest(request, NowUs());
  TransactStats stats;
  AttemptEnd end = AttemptEnd::kNone;
  using Verdict = AnswerMatcher::Verdict;
  // Answers that came before the first write are earlier writes'.
  Verdict verdict = m_responseEvent ? TakeQueued(&stats) : Verdict::kWaiting;
  int remaining = attempts;
  while (remaining != 0 && !StopRequested() && verdict != Verdict::kOutOfStep) {
    ++stats.writes;
    const uint64_t stamp = NowUs();  // before the write: its answer comes after
    if (WriteReport(request, m_outputReportLength)) {
      m_matcher.OnWrite(stamp);
      if (!m_responseEvent) {
        end = AttemptEnd::kNoAnswer;
        --remaining;
        continue;
      }
      // The wait begins once the write is done (a write may take its time).
      verdict = AwaitVerdict(NowUs() + static_cast<uint64_t>(waitTimeout) * 1000u, &stats);
      if (verdict == Verdict::kAccepted || verdict == Verdict::kOutOfStep || StopRequested()) break;
      --remaining;
      end = verdict == Verdict::kRejected ? AttemptEnd::kRejected
            : m_matcher.AttemptSawOthers() ? AttemptEnd::kAnsweredOther
                                           : AttemptEnd::kNoAnswer;
      verdict = Verdict::kWaiting;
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
  if (verdict == Verdict::kAccepted) {
    std::memcpy(response, m_matcher.Accepted().report.bytes, kReportLength);
    end = AttemptEnd::kAnswered;
  } else if (verdict == Verdict::kOutOfStep) {
    end = AttemptEnd::kOutOfStep;
  } else if (StopRequested()) {
    end = AttemptEnd::kStopped;
  }
  m_matcher.EndRequest();
  PublishEcho();
  m_pendingBuffer = nullptr;
  m_pendingEvent = nullptr;
  m_expectedCmd = kNothingPending;
  stats.lastAttempt = end;
  m_stats = stats;
  return end == AttemptEnd::kAnswered ? 1 : 0;
}

int CProtocol::AwaitQuiet(uint8_t answerCommand) {
  if (!m_responseEvent) return 1;
  for (;;) {
    if (TakeQueued(nullptr) == AnswerMatcher::Verdict::kOutOfStep) {
      m_stats.lastAttempt = AttemptEnd::kOutOfStep;
      return 0;
    }
    const uint64_t deadline = m_matcher.QuietUntilUs(answerCommand);
    if (deadline == 0 || StopRequested()) return 1;
    if (NowUs() >= deadline) {
      m_matcher.EndQuiet(answerCommand);
      return 1;
    }
    // Until the deadline, or until the answers owed have come.
    WaitTaking(deadline, [&] { return m_matcher.QuietUntilUs(answerCommand) == 0; });
  }
}

int CProtocol::SettleLastAnswer() {
  if (!m_responseEvent) return 1;
  const uint64_t deadline = m_matcher.SettleUntilUs();
  if (deadline != 0) WaitTaking(deadline, [] { return false; });
  // Whatever came meanwhile, on any device: a rejection naming a block
  // taken as acknowledged shows here too.
  TakeQueued(nullptr);
  PublishEcho();
  if (!m_matcher.OutOfStep()) return 1;
  m_stats.lastAttempt = AttemptEnd::kOutOfStep;
  return 0;
}

void CProtocol::BeginTransfer() {
  m_matcher.BeginTransfer();
  // Answers left from before belong to no request of this transfer.
  m_answers.Clear();
  m_lostSeen = m_answers.Lost();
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
