// A device that lives in this program and replays its part of a recording
// (replay_script.h): its answers to the live requests are the recorded
// ones, at the recorded delays divided by the speed; a recorded failed write
// fails again, a recorded unplug unplugs it, a recorded slow write holds the
// caller as long. It reassembles the image it is sent, and writes it to
// receivedPath when it is destroyed (the end of the program).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "inprocess/in_process_device.h"
#include "record/replay_script.h"

namespace recording {

struct ReplayDeviceConfig {
  inprocess::DeviceShape shape;  // the recorded device's IDs, interfaces and identity
  std::shared_ptr<const ReplayScript> script;
  double speed = 1.0;        // the recorded delays are divided by this
  std::string receivedPath;  // empty: the image is written nowhere
};

class ReplayDevice final : public inprocess::InProcessDevice {
 public:
  ReplayDevice(const ReplayDeviceConfig& config, uint32_t number);
  ~ReplayDevice() override;

  // The device's account of the requests it got.
  ReplaySummary Summary() const;

 private:
  WriteResult Answer(Lock& lock, int interfaceIndex, const uint8_t* data, size_t length) override;
  // The reports from before the first request, timed from the first open
  // for reading.
  void ReaderOpened(int interfaceIndex) override;
  uint32_t DelayMs(uint64_t recordedUs) const;
  // Lock held: a request's part in the image it is sent.
  void Take(const ReportBytes& request);

  const ReplayDeviceConfig config_;
  // Under the device's lock (InProcessDevice::Hold).
  ReplayState state_;
  bool prologueSent_ = false;
  bool headerSeen_ = false;
  std::vector<uint8_t> image_;
};

}  // namespace recording
