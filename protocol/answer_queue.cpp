/*
 * Holds answers in a fixed ring under one mutex, shared by the pushing and popping threads.
 */
#include "protocol/answer_queue.h"

#include <cstring>

bool AnswerQueue::Push(const uint8_t* report, uint64_t arrivalUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == kCapacity) {
    ++lost_;
    return false;
  }
  // With head_ 126 and count_ 3, the new answer wraps round to slot 1.
  QueuedAnswer& slot = ring_[(head_ + count_) % kCapacity];
  std::memcpy(slot.report.bytes, report, kReportLength);
  slot.arrivalUs = arrivalUs;
  ++count_;
  return true;
}

bool AnswerQueue::Pop(QueuedAnswer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == 0) return false;
  answer = ring_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return true;
}

uint64_t AnswerQueue::Lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

// Leaves lost_ alone: the worker detects losses by comparing it with an earlier reading.
void AnswerQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = 0;
  count_ = 0;
}
