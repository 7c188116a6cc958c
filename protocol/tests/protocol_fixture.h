// A connection to an emulated device, brought up the way the device manager
// does it, with a protocol object that records unsolicited reports and shows
// its pending members to the tests.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "emulated_fixture.h"
#include "protocol/protocol_mq84.h"

class ProbeProtocol : public CProtocolMQ84 {
 public:
  void OnUnsolicitedReport(const uint8_t* report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    unsolicited_.push_back(report[0]);
  }
  std::vector<uint8_t> Unsolicited() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unsolicited_;
  }
  bool Idle() const {
    return m_expectedCmd == kNothingPending && m_pendingEvent == nullptr &&
           m_pendingBuffer == nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> unsolicited_;
};

class ConnectionTest : public EmulatedBusTest {
 protected:
  // Opens, connects and starts the reader on `device`.
  void Connect(ProbeProtocol& protocol, const emulator::EmulatedDevice& device) {
    ASSERT_EQ(protocol.Open(device.config().vendorId, device.config().productId,
                            device.PathOf(0).c_str()),
              1);
    ASSERT_EQ(protocol.Reconnect(), 1);
    ASSERT_EQ(protocol.StartReader(), 1);
  }

  // A sealed request with this command.
  static void Request(uint8_t* buffer, uint8_t command) {
    std::memset(buffer, 0, kReportBufferLength);
    buffer[0] = command;
    buffer[39] = ReportChecksum(buffer, 39);
  }
};
