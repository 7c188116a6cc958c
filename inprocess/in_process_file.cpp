/*
 * Joins a handle to its device and its own inbox: writes run the device's answer in the caller's
 * thread, while reads wait on the inbox, and the strong reference keeps the device alive as long
 * as the handle.
 */
#include "inprocess/in_process_file.h"

#include "inprocess/in_process_device.h"
#include "inprocess/inbox.h"

namespace inprocess {

InProcessFile::InProcessFile(std::shared_ptr<InProcessDevice> device, int interfaceIndex,
                             std::shared_ptr<Inbox> inbox)
    : device_(std::move(device)), interface_(interfaceIndex), inbox_(std::move(inbox)) {}

InProcessFile::~InProcessFile() {
  if (inbox_) inbox_->MarkGone();
}

platform::HidFile::WriteResult InProcessFile::Write(const uint8_t* data, size_t length,
                                                    platform::Event* completion) {
  const WriteResult r = device_->ReceiveWrite(interface_, data, length);
  // The write is over once ReceiveWrite returns, so the event is set before the caller sees the
  // result.
  if (r.Sent() && completion) completion->Set();
  return r;
}

platform::HidFile::ReadStatus InProcessFile::Read(uint8_t* buffer, size_t capacity,
                                                  size_t* transferred, platform::Event& wake) {
  if (!inbox_) return ReadStatus::kFailed;  // a write-only handle
  return inbox_->Read(buffer, capacity, transferred, wake);
}

void InProcessFile::Cancel() {
  if (inbox_) inbox_->MarkGone();
}

}  // namespace inprocess
