#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "protocol_fixture.h"

using emulator::FaultRule;

namespace {

// Answers from a device without latency are queued before the wait begins;
// the reader thread still has to hand each over, which a loaded machine can
// hold up for tens of milliseconds: the protocol's own wait leaves room for it.
constexpr uint32_t kWait = 100;

struct AttemptCase {
  const char* course;
  FaultRule drop;
  FaultRule writeFail;
  uint64_t writes;
  uint64_t reconnections;
  int result;
};

TEST(TransactTable, AttemptsAndTheOneReconnection) {
  const AttemptCase cases[] = {
      {"attempt 1 answered", {}, {}, 1, 0, 1},
      {"attempt 3 answered", FaultRule::Range(0, 1), {}, 3, 0, 1},
      {"attempt 5 answered", FaultRule::Range(0, 3), {}, 5, 0, 1},
      {"every wait times out", FaultRule::From(0), {}, 5, 0, 0},
      {"every write fails", {}, FaultRule::From(0), 5, 1, 0},
      {"1-3 time out, write 4 fails, 5 answered", FaultRule::Range(0, 2), FaultRule::At(3), 5, 1,
       1},
      {"write 1 fails, 2-5 time out", FaultRule::From(1), FaultRule::At(0), 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.course);
    auto bus = std::make_shared<emulator::EmulatedBus>();
    platform::UseBus(bus);
    emulator::DeviceConfig config;
    config.vendorId = devices::kFamilyVendorId;
    config.productId = 0x23;
    config.drop = c.drop;
    config.writeFail = c.writeFail;
    auto device = bus->AddDevice(config);
    {
      ProbeProtocol protocol;
      ASSERT_EQ(protocol.Open(config.vendorId, config.productId, device->PathOf(0).c_str()), 1);
      ASSERT_EQ(protocol.Reconnect(), 1);
      ASSERT_EQ(protocol.StartReader(), 1);
      const uint64_t opensBefore = device->Record().opens;
      uint8_t request[kReportBufferLength];
      uint8_t response[kReportBufferLength];
      std::memset(request, 0, sizeof request);
      request[0] = 0x26;
      request[39] = ReportChecksum(request, 39);
      EXPECT_EQ(protocol.Transact(request, response, 5, kWait), c.result);
      const auto record = device->Record();
      EXPECT_EQ(record.writeCalls, c.writes);
      // A reconnection opens the read and the write handle again.
      EXPECT_EQ((record.opens - opensBefore) / 2, c.reconnections);
      EXPECT_TRUE(protocol.Idle());
      if (c.result == 1) {
        EXPECT_EQ(response[0], 0x27);
        EXPECT_EQ(response[3], 0xFF);
      }
      protocol.StopReader();
    }
  }
  platform::UseBus(platform::MakeNativeBus());
}

class TransactTest : public ConnectionTest {};

TEST_F(TransactTest, ZeroAttemptsSendsNothingAndLeavesTheBufferZeroed) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  uint8_t request[kReportBufferLength];
  uint8_t response[kReportBufferLength];
  Request(request, 0x26);
  std::memset(response, 0xAA, sizeof response);
  EXPECT_EQ(protocol.Transact(request, response, 0, kWait), 0);
  EXPECT_EQ(device->Record().writeCalls, 0u);
  for (uint8_t b : response) ASSERT_EQ(b, 0);
  EXPECT_TRUE(protocol.Idle());
  protocol.StopReader();
}

TEST_F(TransactTest, SuccessFillsFortyBytesAndLeavesTheRestZero) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  uint8_t request[kReportBufferLength];
  uint8_t response[kReportBufferLength];
  Request(request, 0x28);
  request[1] = 0x01;
  request[2] = 0x02;
  request[39] = ReportChecksum(request, 39);
  std::memset(response, 0xAA, sizeof response);
  ASSERT_EQ(protocol.Transact(request, response, 5, 1000), 1);
  EXPECT_EQ(response[0], 0x29);
  EXPECT_EQ(response[1], 0x01);
  EXPECT_EQ(response[39], ReportChecksum(response, 39));
  for (int i = 40; i < kReportBufferLength; ++i) ASSERT_EQ(response[i], 0) << i;
  protocol.StopReader();
}

struct RejectCase {
  const char* what;
  FaultRule emulator::DeviceConfig::*rule;
  bool unsolicitedSeen;
};

TEST_F(TransactTest, RejectedAnswersCountAsFailedAttempts) {
  // A bad status ends the wait: the device said no. A corrupted report tells
  // nothing of any request, and a wrong command is not awaited: both go to
  // OnUnsolicitedReport and the wait runs out. Each costs one attempt.
  const RejectCase cases[] = {
      {"bad checksum", &emulator::DeviceConfig::badChecksum, true},
      {"byte 3 not 0xFF", &emulator::DeviceConfig::badStatus, false},
      {"wrong command", &emulator::DeviceConfig::wrongCommand, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = Config();
    config.*(c.rule) = FaultRule::Range(0, 1);
    auto device = AddDevice(config);
    ProbeProtocol protocol;
    Connect(protocol, *device);
    uint8_t request[kReportBufferLength];
    uint8_t response[kReportBufferLength];
    Request(request, 0x26);
    EXPECT_EQ(protocol.Transact(request, response, 5, 200), 1);
    EXPECT_EQ(device->Record().writeCalls, 3u);
    protocol.StopReader();
    EXPECT_EQ(!protocol.Unsolicited().empty(), c.unsolicitedSeen);
    device->Unplug();
  }
}

// A device family whose rule is stricter than the frame's: its answers must
// carry zeros in byte 4 too. Transact accepts only what CheckResponse does.
class StrictProtocol : public ProbeProtocol {
 public:
  int CheckResponse(const uint8_t* response, uint8_t expectedCommand, int length) override {
    ++asked;
    return response[4] == 0 && ProbeProtocol::CheckResponse(response, expectedCommand, length);
  }
  std::atomic<int> asked{0};
};

TEST_F(TransactTest, TheFamilysResponseRuleHasTheLastWord) {
  const struct {
    const char* device;
    emulator::FillKind fill;
    uint32_t waitMs;  // long where the answer must come in time, whatever the load
    int result;
  } cases[] = {
      {"zeros in bytes 4-38: accepted at the first attempt", emulator::FillKind::kZero, 1000, 1},
      {"the request's bytes 4-38, byte 4 not 0: refused every time",
       emulator::FillKind::kRequest, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    auto config = Config();
    config.fill = c.fill;
    auto device = AddDevice(config);
    StrictProtocol protocol;
    Connect(protocol, *device);
    uint8_t request[kReportBufferLength];
    uint8_t response[kReportBufferLength];
    Request(request, 0x28);
    request[4] = 0x5A;
    request[39] = ReportChecksum(request, 39);
    EXPECT_EQ(protocol.Transact(request, response, 3, c.waitMs), c.result);
    EXPECT_EQ(device->Record().writeCalls, c.result == 1 ? 1u : 3u);
    EXPECT_GT(protocol.asked.load(), 0);
    protocol.StopReader();
    // What the rule refused is a report nothing awaited.
    EXPECT_EQ(protocol.Unsolicited().empty(), c.result == 1);
    device->Unplug();
  }
}

TEST_F(TransactTest, ALateAnswerIsTakenByTheNextAttempt) {
  // The answer to attempt 1 comes after its wait; attempt 2 gets no answer of
  // its own, but its wait ends with the late one: matching is by command code.
  auto config = Config();
  // The late answer lands half a second into attempt 2's one-second wait:
  // half a second of slack on either side for a loaded machine.
  config.late = FaultRule::At(0);
  config.lateMs = 1500;
  config.drop = FaultRule::At(1);
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  uint8_t request[kReportBufferLength];
  uint8_t response[kReportBufferLength];
  Request(request, 0x26);
  EXPECT_EQ(protocol.Transact(request, response, 5, 1000), 1);
  EXPECT_EQ(device->Record().writeCalls, 2u);
  protocol.StopReader();
}

TEST_F(TransactTest, UnsolicitedReportsDoNotEndTheWait) {
  auto config = Config();
  config.unsolicited = FaultRule::From(0);
  config.garbage = FaultRule::From(0);
  config.seed = 3;
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  uint8_t request[kReportBufferLength];
  uint8_t response[kReportBufferLength];
  Request(request, 0x26);
  EXPECT_EQ(protocol.Transact(request, response, 5, 1000), 1);
  protocol.StopReader();
  const auto seen = protocol.Unsolicited();
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0x55), seen.end());
}

TEST_F(TransactTest, StopRequestEndsTheWaitAndFurtherAttempts) {
  // Also with writes that stay pending, as a Linux write held in the kernel
  // by a device that stopped reading does.
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "pending writes" : "completed writes");
    auto config = Config();
    config.drop = FaultRule::From(0);
    config.pendingWrites = pending;
    auto device = AddDevice(config);
    ProbeProtocol protocol;
    Connect(protocol, *device);
    auto stopper = platform::Thread::Start([&] {
      WaitUntil([&] { return device->Record().writeCalls >= 1; });
      protocol.RequestStop();
      return 0u;
    });
    uint8_t request[kReportBufferLength];
    uint8_t response[kReportBufferLength];
    Request(request, 0x26);
    // A wait of 10 minutes per attempt: only the stop request can end this.
    EXPECT_EQ(protocol.Transact(request, response, 5, 600000), 0);
    stopper->Wait(platform::kInfinite);
    EXPECT_EQ(device->Record().writeCalls, 1u);
    EXPECT_TRUE(protocol.Idle());
    protocol.StopReader();
  }
}

TEST_F(TransactTest, NoCopyReachesTheBufferAfterTransactReturns) {
  // Duplicated and late answers keep arriving after each Transact has
  // returned; the buffer is freed at once, so a late copy into it would be
  // a use after free under AddressSanitizer, and a race under ThreadSanitizer.
  auto config = Config();
  config.duplicate = FaultRule::From(0);
  config.late = FaultRule{0.3, -1, -1};
  config.lateMs = 3;
  config.latencyMs = 1;
  config.seed = 11;
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  int accepted = 0;
  for (int i = 0; i < 200; ++i) {
    auto request = std::make_unique<uint8_t[]>(kReportBufferLength);
    auto response = std::make_unique<uint8_t[]>(kReportBufferLength);
    Request(request.get(), 0x28);
    accepted += protocol.Transact(request.get(), response.get(), 5, 2);
  }
  protocol.StopReader();
  EXPECT_GT(accepted, 0);
}

TEST_F(TransactTest, AnAnswerNamingAnotherBlockIsAStray) {
  // Once the device has echoed the awaited index for two requests running,
  // an answer that names another block is not the awaited one, however well
  // formed: it goes to OnUnsolicitedReport and the wait goes on.
  auto config = Config();
  config.drop = FaultRule::From(2);  // only the first two requests are answered
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  uint8_t request[kReportBufferLength];
  uint8_t response[kReportBufferLength];
  auto dataRequest = [&](uint8_t index) {
    Request(request, 0x28);
    request[2] = index;
    request[39] = ReportChecksum(request, 39);
  };
  dataRequest(1);
  ASSERT_EQ(protocol.Transact(request, response, 1, 2000), 1);
  EXPECT_FALSE(protocol.DeviceEchoes()) << "one answer is no evidence";
  dataRequest(2);
  ASSERT_EQ(protocol.Transact(request, response, 1, 2000), 1);
  EXPECT_TRUE(protocol.DeviceEchoes());

  // An accepted answer for block 2 arrives while block 3 waits.
  emulator::ReportBytes stray{};
  stray[0] = 0x29;
  stray[2] = 2;
  stray[3] = 0xFF;
  emulator::SealReport(stray);
  dataRequest(3);
  std::thread injector([&] {
    ASSERT_TRUE(WaitUntil([&] { return device->Record().writeCalls == 3; }));
    device->InjectInputReport(stray);
  });
  // The wait is long enough for the injection on any machine; only a stray
  // taken for the answer would end it with 1.
  EXPECT_EQ(protocol.Transact(request, response, 1, 1500), 0);
  injector.join();
  protocol.StopReader();
  const auto unsolicited = protocol.Unsolicited();
  ASSERT_EQ(unsolicited.size(), 1u);
  EXPECT_EQ(unsolicited[0], 0x29);
  EXPECT_EQ(protocol.LastTransactStats().lastAttempt, CProtocol::AttemptEnd::kAnsweredOther)
      << "the device answered, but not to this block";
}

}  // namespace
