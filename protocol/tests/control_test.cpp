#include <gtest/gtest.h>

#include "protocol_fixture.h"

using emulator::FaultRule;

namespace {

struct Scrambler {
  uint16_t seed;
  uint8_t modulus;
  uint16_t multiplier;
  uint8_t addend;
};

std::array<uint8_t, kReportBufferLength> Build(const Scrambler& s, int32_t mode) {
  ProbeProtocol p;
  p.m_scrambleSeed = s.seed;
  p.m_scrambleModulus = s.modulus;
  p.m_scrambleMultiplier = s.multiplier;
  p.m_scrambleAddend = s.addend;
  std::array<uint8_t, kReportBufferLength> r;
  p.BuildControlReport(mode, r.data());
  return r;
}

// The report with command 0x22, `mode` at byte 4 XOR ks[0], ks[k] at bytes 4+k.
std::array<uint8_t, kReportBufferLength> Expected(uint8_t mode, const std::vector<uint8_t>& ks) {
  std::array<uint8_t, kReportBufferLength> r{};
  r[0] = 0x22;
  r[4] = mode;
  for (size_t k = 0; k < 35; ++k) r[4 + k] ^= ks[k];
  r[39] = ReportChecksum(r.data(), 39);
  return r;
}

TEST(ControlReport, KeystreamsWorkedByHand) {
  // Modulus 1 or multiplier 0: every state is the addend, every keystream
  // byte the addend >> 4.
  EXPECT_EQ(Build({0x1234, 1, 0x4321, 0x05}, 2), Expected(2, std::vector<uint8_t>(35, 0)));
  EXPECT_EQ(Build({0x1234, 9, 0, 0x3B}, 1), Expected(1, std::vector<uint8_t>(35, 3)));

  // seed 16, modulus 7, multiplier 3, addend 0x20: the states run
  // 0x26 0x29 0x32 0x23 0x20 0x2C and repeat, so the keystream is 2 2 3 2 2 2 ...
  std::vector<uint8_t> cycle;
  const uint8_t period[6] = {2, 2, 3, 2, 2, 2};
  for (int k = 0; k < 35; ++k) cycle.push_back(period[k % 6]);
  EXPECT_EQ(Build({16, 7, 3, 0x20}, 0), Expected(0, cycle));

  // 16-bit wrap: seed 250, modulus 251, multiplier 0xFFFF, addend 0:
  // 0xFFFF * 250 = 0xF9FF06 -> 0xFF06 (byte 0xF0); 0xFF06 mod 251 = 26,
  // 0xFFFF * 26 = 0x19FFE6 -> 0xFFE6 (byte 0xFE).
  const auto wrapped = Build({250, 251, 0xFFFF, 0}, 0);
  EXPECT_EQ(wrapped[4], 0xF0);
  EXPECT_EQ(wrapped[5], 0xFE);
}

TEST(ControlReport, ModesFallbacksAndTheKeystreamIndependence) {
  const Scrambler s{0x0101, 0x33, 0x0D35, 0x3B};
  const auto mode0 = Build(s, 0);
  EXPECT_EQ(Build(s, 3), mode0);
  EXPECT_EQ(Build(s, -1), mode0);
  const auto mode2 = Build(s, 2);
  for (int i = 0; i < 39; ++i) {
    if (i == 4) {
      EXPECT_EQ(mode2[4] ^ mode0[4], 2);
    } else {
      EXPECT_EQ(mode2[i], mode0[i]) << i;
    }
  }
  EXPECT_NE(mode2[39], mode0[39]);
  EXPECT_EQ(Build({0, 0x33, 0x0D35, 0x3B}, 1),
            Build({CProtocolMQ84::kFallbackSeed, 0x33, 0x0D35, 0x3B}, 1));
  EXPECT_EQ(Build({0x0101, 0, 0x0D35, 0x3B}, 1),
            Build({0x0101, CProtocolMQ84::kFallbackModulus, 0x0D35, 0x3B}, 1));
  EXPECT_EQ(mode0[0], 0x22);
  EXPECT_EQ(mode0[1] | mode0[2] | mode0[3], 0);
}

class SendControlTest : public ConnectionTest {};

TEST_F(SendControlTest, ResultIsWhetherTheDeviceAcknowledged) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  EXPECT_EQ(protocol.SendControl(1, 0, 0), 0);
  EXPECT_EQ(device->Record().writeCalls, 0u) << "selector 1 sends nothing";
  EXPECT_EQ(protocol.SendControl(0, 2, 0), 1);
  std::array<uint8_t, kReportBufferLength> expected;
  protocol.BuildControlReport(2, expected.data());
  EXPECT_EQ(0, std::memcmp(device->Record().lastControl.data(), expected.data(), 40));
  protocol.StopReader();

  auto config = Config();
  config.drop = FaultRule::From(0);
  auto silent = AddDevice(config);
  ProbeProtocol unanswered;
  unanswered.m_waitTimeout = 10;  // it never answers: only the test's time changes
  Connect(unanswered, *silent);
  EXPECT_EQ(unanswered.SendControl(0, 0, 0), 0) << "no acknowledgement is no success";
  EXPECT_EQ(silent->Record().controls, 5u);
  unanswered.StopReader();
}

}  // namespace
