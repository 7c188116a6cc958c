/*
 * Holds reports under a mutex and rouses a waiting Read through two manual-reset events. Read goes
 * round again after either is set and decides from the state under the lock. IsValid must hold
 * first, as the other methods use the events unchecked.
 */
#include "inprocess/inbox.h"

#include <algorithm>
#include <cstring>

namespace inprocess {

using platform::Event;
using platform::HidFile;

Inbox::Inbox()
    : data_(Event::Create(Event::Mode::kManualReset)),
      cancel_(Event::Create(Event::Mode::kManualReset)) {}

void Inbox::Push(const ReportBytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.size() >= kCapacity) queue_.pop_front();
  queue_.push_back(report);
  data_->Set();
}

void Inbox::MarkGone() {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = true;
  cancel_->Set();
}

HidFile::ReadStatus Inbox::Read(uint8_t* buffer, size_t capacity, size_t* transferred,
                                Event& wake) {
  *transferred = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Tested before the queue, so reports still waiting are not handed out once the inbox is
      // gone.
      if (gone_) return HidFile::ReadStatus::kFailed;
      if (!queue_.empty()) {
        const ReportBytes& r = queue_.front();
        const size_t n = std::min(capacity - 1, r.size());
        buffer[0] = 0;
        std::memcpy(buffer + 1, r.data(), n);
        *transferred = n + 1;
        queue_.pop_front();
        return HidFile::ReadStatus::kCompleted;
      }
      // Reset under the lock while the queue is empty; a later Push sets the event again, so its
      // report cannot be slept through.
      data_->Reset();
    }
    Event* events[3] = {cancel_.get(), data_.get(), &wake};
    const int which = WaitAny(events, 3, platform::kInfinite);
    if (which == 2) return HidFile::ReadStatus::kWoken;
    if (which < 0) return HidFile::ReadStatus::kFailed;
  }
}

}  // namespace inprocess
