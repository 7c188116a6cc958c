#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "forwarding_bus.h"
#include "protocol_fixture.h"

namespace {

class ReaderTest : public ConnectionTest {};

emulator::ReportBytes Unsolicited(uint8_t command) {
  emulator::ReportBytes r{};
  r[0] = command;
  emulator::SealReport(r);
  return r;
}

TEST_F(ReaderTest, StartTwiceStopWithoutReaderAndRestart) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  protocol.StopReader();  // nothing to stop
  Connect(protocol, *device);
  EXPECT_EQ(protocol.StartReader(), 0) << "a reader already runs";
  protocol.StopReader();
  EXPECT_FALSE(protocol.ReaderRunning());
  protocol.StopReader();
  ASSERT_EQ(protocol.StartReader(), 1);

  // With nothing pending every report is unsolicited.
  device->InjectInputReport(Unsolicited(0x27));
  ASSERT_TRUE(WaitUntil([&] { return protocol.Unsolicited().size() == 1; }));
  EXPECT_EQ(protocol.Unsolicited()[0], 0x27);
  protocol.StopReader();
}

TEST_F(ReaderTest, StopEndsAReadThatNeverCompletes) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  // Give the reader time to block in its read; the device never sends.
  platform::SleepMs(50);
  protocol.StopReader();
  EXPECT_FALSE(protocol.ReaderRunning());
}

TEST_F(ReaderTest, IdlesWhileClosedAndResumesAfterConnect) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  protocol.channel().Close();
  device->InjectInputReport(Unsolicited(0x41));  // nobody has the device open
  platform::SleepMs(30);
  ASSERT_EQ(protocol.Reconnect(), 1);
  device->InjectInputReport(Unsolicited(0x42));
  ASSERT_TRUE(WaitUntil([&] { return !protocol.Unsolicited().empty(); }));
  EXPECT_EQ(protocol.Unsolicited(), std::vector<uint8_t>{0x42});
  protocol.StopReader();
}

TEST_F(ReaderTest, ReconnectionsUnderARunningReaderAreSafe) {
  // Another thread replaces the read handle again and again while reports
  // stream in: the reader must never read from a handle given up under it.
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  auto feeder = platform::Thread::Start([&] {
    for (int i = 0; i < 300; ++i) {
      device->InjectInputReport(Unsolicited(0x60));
      if (i % 16 == 0) platform::SleepMs(1);
    }
    return 0u;
  });
  for (int i = 0; i < 40; ++i) ASSERT_EQ(protocol.Reconnect(), 1);
  feeder->Wait(platform::kInfinite);
  device->InjectInputReport(Unsolicited(0x61));
  ASSERT_TRUE(WaitUntil([&] {
    const auto seen = protocol.Unsolicited();
    return !seen.empty() && seen.back() == 0x61;
  }));
  protocol.StopReader();
}

TEST_F(ReaderTest, AnUnpluggedDeviceLeavesTheReaderIdleUntilStopped) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  device->Unplug();
  platform::SleepMs(20);
  protocol.StopReader();
  EXPECT_FALSE(protocol.ReaderRunning());
}

// The owner normally stops the reader first. An object destroyed with its
// reader running under a flood of reports must stop it before its own part
// is gone: a report handed on after that would reach a class that no longer
// exists (a pure virtual call).
TEST_F(ReaderTest, DestroyingAConnectionWithItsReaderRunningUnderAFlood) {
  auto device = AddDevice();
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    const auto report = Unsolicited(0x55);
    while (flooding.load()) device->InjectInputReport(report);
  });
  for (int round = 0; round < 40; ++round) {
    auto protocol = std::make_unique<CProtocolMQ84>();
    ASSERT_EQ(protocol->Open(devices::kFamilyVendorId, 0x0023, device->PathOf(0).c_str()), 1);
    ASSERT_EQ(protocol->Reconnect(), 1);
    ASSERT_EQ(protocol->StartReader(), 1);
    platform::SleepMs(1);
    protocol.reset();  // no StopReader
  }
  flooding = false;
  flood.join();
}

// Counts the reads made through the bus's files.
class ReadCountingBus final : public ForwardingBus {
 public:
  using ForwardingBus::ForwardingBus;
  int Reads() const { return reads_->load(); }

 private:
  class File final : public ForwardingFile {
   public:
    File(std::shared_ptr<platform::HidFile> inner, std::shared_ptr<std::atomic<int>> reads)
        : ForwardingFile(std::move(inner)), reads_(std::move(reads)) {}
    ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred,
                    platform::Event& wake) override {
      reads_->fetch_add(1);
      return ForwardingFile::Read(buffer, capacity, transferred, wake);
    }

   private:
    std::shared_ptr<std::atomic<int>> reads_;
  };
  std::shared_ptr<platform::HidFile> Wrap(std::shared_ptr<platform::HidFile> file) override {
    return std::make_shared<File>(std::move(file), reads_);
  }
  std::shared_ptr<std::atomic<int>> reads_ = std::make_shared<std::atomic<int>>(0);
};

// A read on a dead handle fails without looking at the wake event. If that
// event is set then, the reader must still pause between its attempts (one
// per 100 ms), not spin.
TEST_F(ReaderTest, AFailedReadWithTheWakeEventSetDoesNotSpin) {
  auto device = AddDevice();
  auto counting = std::make_shared<ReadCountingBus>(bus_);
  platform::UseBus(counting);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  device->Unplug();  // the channel stays connected; its reads fail
  platform::SleepMs(20);
  protocol.channel().m_rOverLap.hEvent->Set();
  const int before = counting->Reads();
  platform::SleepMs(300);
  const int during = counting->Reads() - before;
  protocol.StopReader();
  // About 3 at one attempt per 100 ms; a spinning reader makes thousands.
  EXPECT_LT(during, 30);
}

TEST(ProtocolLifetime, DestroyingAnUnopenedObjectReleasesOnlyWhatExists) {
  ProbeProtocol protocol;
  EXPECT_EQ(protocol.Prepare(7), 1);
  EXPECT_EQ(protocol.m_attempts, 5);
  EXPECT_EQ(protocol.m_waitTimeout, 100);
  uint8_t report[kReportLength] = {};
  EXPECT_EQ(protocol.WriteReport(report, kReportLength), 0) << "no channel";
}

}  // namespace
