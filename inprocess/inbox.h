// The input queue of one open read handle of an in-process device. The
// device holds it weakly, the handle strongly, so a queue never keeps a
// device alive or the other way round.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "inprocess/device_shape.h"
#include "platform/event.h"
#include "platform/hid_bus.h"

namespace inprocess {

class Inbox {
 public:
  Inbox();
  // False when the handle's events could not be made.
  bool IsValid() const { return data_ && cancel_; }

  // Queues a report; when the queue is full the oldest is lost, as in a
  // kernel's ring.
  void Push(const ReportBytes& report);
  // The device went away (or the handle is cancelled): every read fails.
  void MarkGone();

  // Waits for a report (report ID 0 in front), for `wake`, or for the end.
  platform::HidFile::ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred,
                                     platform::Event& wake);

 private:
  static constexpr size_t kCapacity = 64;
  std::mutex mutex_;
  std::deque<ReportBytes> queue_;
  bool gone_ = false;
  std::unique_ptr<platform::Event> data_;
  std::unique_ptr<platform::Event> cancel_;
};

}  // namespace inprocess
