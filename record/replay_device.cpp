#include "record/replay_device.h"

#include <cstring>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "protocol/protocol_mq84.h"
#include "protocol/received_image.h"
#include "protocol/report.h"

namespace recording {

ReplayDevice::ReplayDevice(const ReplayDeviceConfig& config, uint32_t number)
    : InProcessDevice(config.shape, number), config_(config), state_(config.script) {}

ReplayDevice::~ReplayDevice() {
  // No handle is left to write meanwhile: each holds the device.
  if (!config_.receivedPath.empty() && headerSeen_) WriteImageFile(config_.receivedPath, image_);
}

ReplaySummary ReplayDevice::Summary() const {
  Lock lock = Hold();
  return state_.Summary();
}

uint32_t ReplayDevice::DelayMs(uint64_t recordedUs) const {
  const double ms = static_cast<double>(recordedUs) / 1000.0 / config_.speed;
  return ms >= 600000.0 ? 600000u : static_cast<uint32_t>(ms + 0.5);
}

void ReplayDevice::ReaderOpened(int interfaceIndex) {
  if (prologueSent_) return;
  prologueSent_ = true;
  for (const ReplayAnswer& a : state_.script().prologue()) {
    Schedule(interfaceIndex, a.report, DelayMs(a.delayUs));
  }
}

void ReplayDevice::Take(const ReportBytes& r) {
  if (ReportChecksum(r.data(), kReportLength - 1) != r[kReportLength - 1]) {
    return;
  }
  if (r[0] == CProtocolMQ84::kHeaderCommand) {
    headerSeen_ = true;
    image_.assign(AnnouncementOf(r.data()).size, 0);
  } else if (r[0] == CProtocolMQ84::kDataCommand) {
    StoreBlock(image_, r.data());
  }
}

ReplayDevice::WriteResult ReplayDevice::Answer(Lock& lock, int interfaceIndex,
                                               const uint8_t* data, size_t length) {
  if (length < 1 + static_cast<size_t>(kReportLength) || data[0] != 0) {
    // A report ID other than 0, or a short report: the device takes nothing.
    return WriteResult::Failed(platform::error::kInvalidParameter);
  }
  ReportBytes request;
  std::memcpy(request.data(), data + 1, kReportLength);
  Take(request);
  const ReplayStep step = state_.Next(request);
  if (step.recorded == nullptr) return WriteResult::Written();  // nothing recorded fits
  for (const ReplayAnswer& a : step.answers) Schedule(interfaceIndex, a.report, DelayMs(a.delayUs));
  WriteResult result = WriteResult::Written();
  if (!step.recorded->sent) {
    result = WriteResult::Failed(step.recorded->systemError);
    // The device went away on this write, as it did when it was recorded.
    if (step.recorded->systemError == platform::error::kDeviceNotConnected) UnplugLocked();
  }
  // A write the system held (a device that stopped reading) holds the caller
  // as long, outside the device's lock.
  const uint32_t holdMs = DelayMs(step.recorded->writeUs);
  lock.unlock();
  if (step.recorded->writeUs >= 1000 && holdMs > 0) platform::SleepMs(holdMs);
  return result;
}

}  // namespace recording
