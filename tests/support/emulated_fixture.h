// Tests that run against the emulated HID bus: a fresh bus per test, made the
// active one, and small helpers to build devices and wait for conditions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "devices/family.h"
#include "platform/backend_select.h"
#include "emulator/emulated_bus.h"

class EmulatedBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<emulator::EmulatedBus>();
    platform::UseBus(bus_);
  }
  void TearDown() override { platform::UseBus(platform::MakeNativeBus()); }

  static emulator::DeviceConfig Config(uint16_t productId = 0x0023) {
    emulator::DeviceConfig c;
    c.vendorId = devices::kFamilyVendorId;
    c.productId = productId;
    return c;
  }
  std::shared_ptr<emulator::EmulatedDevice> AddDevice(
      const emulator::DeviceConfig& config = Config()) {
    return bus_->AddDevice(config);
  }

  std::shared_ptr<emulator::EmulatedBus> bus_;
};

// The reports in `log` (a device's record), each resend counted once: a
// report sent again right after itself is the one request whose answer came
// later than the tool's wait, which a loaded machine may cause. A transfer
// without faults then shows its header and each block once, in order, on
// any machine.
inline std::vector<emulator::ReportBytes> WithoutResends(
    const std::vector<emulator::ReportBytes>& log) {
  std::vector<emulator::ReportBytes> reports;
  for (const auto& r : log) {
    if (reports.empty() || reports.back() != r) reports.push_back(r);
  }
  return reports;
}

// Counts the reports of `log` with command `command`, each resend once.
inline size_t CountWithoutResends(const std::vector<emulator::ReportBytes>& log, uint8_t command) {
  size_t n = 0;
  for (const auto& r : WithoutResends(log)) n += r[0] == command;
  return n;
}

// Polls `condition` until it holds; false after `limitMs` (a guard against
// hanging, not a timing requirement).
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
