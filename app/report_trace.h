// A trace of the reports that runs send and receive, for a sink that may be
// slow or stalled (a terminal, a pipe, a file).
//
// The threads that send and receive reports (a run's worker, a connection's
// reader) record into a bounded queue: recording takes one short lock, never
// waits for the sink and allocates nothing; an entry the full queue cannot
// take is dropped and counted. A thread of the trace's own hands the entries
// to the sink in the order they were recorded. So a stalled sink costs
// entries, never an answer's delivery or a connection's close.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/protocol.h"
#include "protocol/report.h"

struct TraceEntry {
  // A write's result comes as an entry of its own, outgoing and without
  // bytes, after the entry of the report written (CProtocol::ReportTap).
  static constexpr int32_t kNoResult = CProtocol::kTapNoResult;
  static constexpr int32_t kWriteSent = CProtocol::kTapWriteSent;
  uint64_t timeUs = 0;         // a monotonic clock, in microseconds (ClockUs)
  bool outgoing = false;       // sent to the device; else received from it
  int32_t result = kNoResult;  // a write's result: kWriteSent, or the system's code
  uint8_t length = 0;          // bytes in `report`
  bool IsWriteResult() const { return length == 0 && result != kNoResult; }
  uint8_t report[kReportLength] = {};
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // On the trace's thread, in the order recorded; `label` names the device.
  virtual void Write(const TraceEntry& entry, std::string_view label) = 0;
};

class ReportTrace {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  explicit ReportTrace(TraceSink& sink, size_t capacity = kDefaultCapacity);
  ~ReportTrace();  // Close()
  ReportTrace(const ReportTrace&) = delete;
  ReportTrace& operator=(const ReportTrace&) = delete;

  // Starts the thread that feeds the sink; false when the system has none to
  // give (nothing is recorded then).
  bool Start();

  // A device's context for CProtocol's report tap (Tap); it lives as long as
  // the trace. Any thread.
  void* Source(std::string label);
  // A CProtocol::ReportTap: records a report of the source `context`.
  static void Tap(void* context, bool outgoing, const uint8_t* report, int length,
                  int32_t result);
  // The clock of the entries' times, in microseconds.
  static uint64_t ClockUs();
  // Any thread; never waits for the sink. False when the entry was dropped
  // (the queue full, or the trace not running).
  bool Record(void* source, bool outgoing, const uint8_t* report, int length,
              int32_t result = TraceEntry::kNoResult);

  // Ends recording, waits until the sink has been handed every entry
  // recorded before, and ends the thread. Idempotent.
  void Close();

  // Reports recorded, and reports dropped, so far; a write's result rides
  // with its report and is not counted (a dropped one leaves that report's
  // result unknown).
  uint64_t Recorded() const;
  uint64_t Dropped() const;

 private:
  struct Origin {
    ReportTrace* trace;
    std::string label;
  };
  struct Slot {
    const Origin* source = nullptr;
    TraceEntry entry;
  };

  void Feed();  // the thread's body

  TraceSink& sink_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::vector<Slot> ring_;  // fixed at construction
  size_t head_ = 0;         // the oldest entry
  size_t count_ = 0;
  uint64_t recorded_ = 0;
  uint64_t dropped_ = 0;
  bool running_ = false;
  bool closing_ = false;
  std::deque<Origin> sources_;  // elements never move
  std::thread thread_;
};
