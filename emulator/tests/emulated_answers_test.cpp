// What an emulated device puts in the bytes of its answers that the protocol
// leaves to a device (1-2 and 4-38): the host's tests of devices that fill
// them are worth only what the device really sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "devices/family.h"
#include "emulator/emulated_bus.h"
#include "platform/event.h"
#include "protocol/report.h"

namespace {

using emulator::DeviceConfig;
using emulator::EchoKind;
using emulator::FillKind;
using platform::HidBus;
using platform::HidFile;

// A data block's request: index 0x0105, bytes 4-38 counting up from 0x40.
std::array<uint8_t, 1 + kReportLength> BlockRequest() {
  std::array<uint8_t, 1 + kReportLength> data{};
  uint8_t* r = data.data() + 1;
  r[0] = 0x28;
  r[1] = 0x01;
  r[2] = 0x05;
  for (int i = 4; i < kChecksumIndex; ++i) r[i] = static_cast<uint8_t>(0x40 + i);
  r[kChecksumIndex] = ReportChecksum(r, kChecksumIndex);
  return data;
}

// The device's answer to one data block.
std::array<uint8_t, kReportLength> AnswerOf(const DeviceConfig& config) {
  emulator::EmulatedBus bus;
  auto device = bus.AddDevice(config);
  auto wake = platform::Event::Create(platform::Event::Mode::kManualReset);
  auto reader = bus.Open(device->PathOf(0), HidBus::Access::kRead, nullptr);
  auto writer = bus.Open(device->PathOf(0), HidBus::Access::kWrite, nullptr);
  std::array<uint8_t, kReportLength> answer{};
  if (!wake || !reader || !writer) {
    ADD_FAILURE() << "no device to ask";
    return answer;
  }
  const auto request = BlockRequest();
  EXPECT_TRUE(writer->Write(request.data(), request.size(), nullptr).Sent());
  uint8_t buffer[64];
  size_t n = 0;
  EXPECT_EQ(reader->Read(buffer, sizeof buffer, &n, *wake), HidFile::ReadStatus::kCompleted);
  EXPECT_EQ(n, 1u + kReportLength);
  std::copy(buffer + 1, buffer + 1 + kReportLength, answer.begin());
  return answer;
}

TEST(EmulatedAnswers, BytesTheProtocolLeavesFreeHoldWhatTheDeviceIsToldToPutThere) {
  const auto request = BlockRequest();
  const uint8_t* asked = request.data() + 1;
  struct Case {
    const char* device;
    EchoKind echo;
    FillKind fill;
  };
  const Case cases[] = {
      {"echo, zeros", EchoKind::kIndex, FillKind::kZero},
      {"echo, the request's bytes 4-38", EchoKind::kIndex, FillKind::kRequest},
      {"no echo, random bytes 4-38", EchoKind::kZero, FillKind::kRandom},
      {"random bytes 1-2 and 4-38", EchoKind::kRandom, FillKind::kRandom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    DeviceConfig config;
    config.vendorId = devices::kFamilyVendorId;
    config.productId = 0x0023;
    config.echo = c.echo;
    config.fill = c.fill;
    config.seed = 11;
    const auto a = AnswerOf(config);
    // Every answer is one the protocol accepts.
    EXPECT_EQ(a[0], 0x29);
    EXPECT_EQ(a[kStatusIndex], kStatusAccepted);
    EXPECT_EQ(a[kChecksumIndex], ReportChecksum(a.data(), kChecksumIndex));
    if (c.echo == EchoKind::kIndex) {
      EXPECT_TRUE(a[1] == asked[1] && a[2] == asked[2]);
    } else if (c.echo == EchoKind::kZero) {
      EXPECT_TRUE(a[1] == 0 && a[2] == 0);
    }
    const auto freeBytesAre = [&a](const uint8_t* with) {
      return std::equal(a.begin() + 4, a.begin() + kChecksumIndex, with + 4);
    };
    const std::array<uint8_t, kReportLength> zeros{};
    switch (c.fill) {
      case FillKind::kZero:
        EXPECT_TRUE(freeBytesAre(zeros.data()));
        break;
      case FillKind::kRequest:
        EXPECT_TRUE(freeBytesAre(asked));
        break;
      case FillKind::kRandom:
        // 35 random bytes equal to either by chance: never, in practice.
        EXPECT_FALSE(freeBytesAre(zeros.data()));
        EXPECT_FALSE(freeBytesAre(asked));
        break;
    }
  }
}

}  // namespace
