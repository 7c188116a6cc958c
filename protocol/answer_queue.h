// The one hand-over between the reader thread and the worker: valid answers
// with their arrival time, in arrival order. The reader pushes, the worker
// pops; neither waits on the other beyond the lock around a copy of one
// report. A full queue keeps the answers it has and counts the ones it could
// not take, so that the worker knows its counts no longer hold.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "protocol/answer_matcher.h"

class AnswerQueue {
 public:
  static constexpr size_t kCapacity = 128;

  // False when the queue was full: the answer is lost (and counted).
  bool Push(const uint8_t* report, uint64_t arrivalUs);
  // The oldest answer; false when there is none.
  bool Pop(QueuedAnswer& answer);
  // Answers lost since the queue was made.
  uint64_t Lost() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::array<QueuedAnswer, kCapacity> ring_{};
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t lost_ = 0;
};
