/*
 * Passes reports from the threads that send and receive them to a sink through a ring buffer of
 * fixed size. Tap finds the trace from its context and calls Record, which copies the entry into a
 * slot under the lock; Feed, on its own thread, takes everything queued and calls the sink with
 * the lock released. Start must succeed before anything is recorded, and Close lets Feed drain the
 * ring before joining it.
 */
#include "app/report_trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

uint64_t ReportTrace::ClockUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

ReportTrace::ReportTrace(TraceSink& sink, size_t capacity)
    : sink_(sink), ring_(std::max<size_t>(capacity, 1)) {}

ReportTrace::~ReportTrace() { Close(); }

bool ReportTrace::Start() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (running_ || closing_) return running_;
  try {
    thread_ = std::thread([this] { Feed(); });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

void* ReportTrace::Source(std::string label) {
  std::lock_guard<std::mutex> hold(mutex_);
  sources_.push_back(Origin{this, std::move(label)});
  // A deque's push_back leaves references to its elements valid, so this pointer stays good as
  // more sources are added.
  return &sources_.back();
}

void ReportTrace::Tap(void* context, bool outgoing, const uint8_t* report, int length,
                      int32_t result) {
  auto* source = static_cast<const Origin*>(context);
  source->trace->Record(context, outgoing, report, length, result);
}

bool ReportTrace::Record(void* source, bool outgoing, const uint8_t* report, int length,
                         int32_t result) {
  // Read before the lock is taken, so waiting for another thread does not shift the entry's time.
  const uint64_t now = ClockUs();
  const size_t n =
      length <= 0 ? 0 : std::min(static_cast<size_t>(length), static_cast<size_t>(kReportLength));
  std::unique_lock<std::mutex> hold(mutex_);
  if (!running_ || closing_) return false;
  if (count_ == ring_.size()) {
    // An entry without bytes is a write's result, which the counts leave out.
    if (n > 0) ++dropped_;
    return false;
  }
  // The free slot after the newest entry, wrapping round: with 4 slots, head 3 and count 2, it is
  // slot 1.
  Slot& slot = ring_[(head_ + count_) % ring_.size()];
  slot.source = static_cast<const Origin*>(source);
  slot.entry.timeUs = now;
  slot.entry.outgoing = outgoing;
  slot.entry.result = result;
  slot.entry.length = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(slot.entry.report, report, n);
  ++count_;
  if (n > 0) ++recorded_;
  const bool wake = count_ == 1;  // the feeder sleeps only on an empty queue
  hold.unlock();
  if (wake) work_.notify_one();
  return true;
}

void ReportTrace::Feed() {
  // The entries are copied out in one hold of the lock and handed to the
  // sink without it, so recording goes on while the sink is slow.
  std::vector<Slot> batch(ring_.size());
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    work_.wait(hold, [&] { return count_ > 0 || closing_; });
    if (count_ == 0) return;  // closing, and everything handed over
    const size_t taken = count_;
    for (size_t i = 0; i < taken; ++i) batch[i] = ring_[(head_ + i) % ring_.size()];
    head_ = (head_ + taken) % ring_.size();
    // The slots are free again from here, as their contents are already in `batch`.
    count_ = 0;
    hold.unlock();
    for (size_t i = 0; i < taken; ++i) sink_.Write(batch[i].entry, batch[i].source->label);
    hold.lock();
  }
}

void ReportTrace::Close() {
  std::unique_lock<std::mutex> hold(mutex_);
  closing_ = true;
  hold.unlock();
  work_.notify_one();
  // After a join the thread is no longer joinable, so the destructor's call following an explicit
  // Close does nothing more.
  if (thread_.joinable()) thread_.join();
}

uint64_t ReportTrace::Recorded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return recorded_;
}

uint64_t ReportTrace::Dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}
