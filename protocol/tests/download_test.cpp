#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "protocol_fixture.h"

using emulator::FaultRule;

namespace {

class DownloadTest : public ConnectionTest {
 protected:
  static std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8) + 1);
    return image;
  }
};

TEST_F(DownloadTest, TheEmbeddedImageArrivesByteForByte) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  ASSERT_EQ(image.size, 20840);
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  int32_t progress = -1;
  ASSERT_EQ(protocol.Download(image.data, image.size, &progress), 1);
  protocol.StopReader();
  EXPECT_EQ(progress, 100);

  const auto record = device->Record();
  const auto reports = WithoutResends(record.log);
  ASSERT_EQ(reports.size(), 653u) << "the header and each block once";
  const auto& header = reports.front();
  EXPECT_EQ(header[0], 0x26);
  EXPECT_EQ(header[6], 0x02);
  EXPECT_EQ(header[7], 0x8C);
  EXPECT_EQ(header[8], 0x51);
  EXPECT_EQ(header[9], 0x68);
  for (int i : {1, 2, 3, 4, 5}) EXPECT_EQ(header[i], 0);
  for (int i = 10; i < 39; ++i) EXPECT_EQ(header[i], 0);
  const auto& last = reports.back();
  EXPECT_EQ(last[0], 0x28);
  EXPECT_EQ(last[1], 0x02);
  EXPECT_EQ(last[2], 0x8B);
  EXPECT_EQ(0, std::memcmp(last.data() + 4, image.data + 651 * 32, 8));
  for (int i = 12; i < 39; ++i) EXPECT_EQ(last[i], 0) << i;
  ASSERT_EQ(record.image.size(), 20840u);
  EXPECT_EQ(0, std::memcmp(record.image.data(), image.data, 20840));
  for (size_t i = 1; i < reports.size(); ++i) {
    ASSERT_EQ(reports[i][0], 0x28) << i;
    ASSERT_EQ(reports[i][1] << 8 | reports[i][2], static_cast<int>(i - 1)) << "blocks in order";
  }
}

struct SizeCase {
  int32_t size;
  uint32_t blocks;
  uint8_t header[4];  // bytes 6-9
};

TEST_F(DownloadTest, BlockCountsAndHeaderFieldsBySize) {
  const SizeCase cases[] = {
      {1, 1, {0x00, 0x01, 0x00, 0x01}},
      {32, 1, {0x00, 0x01, 0x00, 0x20}},
      {33, 2, {0x00, 0x02, 0x00, 0x21}},
      {65536, 2048, {0x08, 0x00, 0x00, 0x00}},  // the size field keeps its low 16 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto image = Pattern(static_cast<size_t>(c.size));
    auto device = AddDevice();
    ProbeProtocol protocol;
    Connect(protocol, *device);
    int32_t progress = -1;
    ASSERT_EQ(protocol.Download(image.data(), c.size, &progress), 1);
    protocol.StopReader();
    EXPECT_EQ(progress, 100);
    const auto record = device->Record();
    const auto reports = WithoutResends(record.log);
    EXPECT_EQ(CountWithoutResends(record.log, 0x28), c.blocks);
    EXPECT_EQ(0, std::memcmp(reports.front().data() + 6, c.header, 4));
    ASSERT_EQ(record.image.size(), image.size());
    EXPECT_EQ(record.image, image);
    const auto& last = reports.back();
    const size_t tail = image.size() - (c.blocks - 1) * 32;
    for (size_t i = 4 + tail; i < 39; ++i) ASSERT_EQ(last[i], 0) << "behind the last bytes";
    device->Unplug();
  }
}

TEST_F(DownloadTest, RefusedArgumentsSendNothing) {
  auto device = AddDevice();
  ProbeProtocol protocol;
  Connect(protocol, *device);
  const auto image = Pattern(65537);
  const struct {
    const uint8_t* data;
    int32_t size;
  } cases[] = {{image.data(), 0}, {image.data(), -5}, {image.data(), 65537}, {nullptr, 10}};
  for (const auto& c : cases) {
    int32_t progress = 77;
    EXPECT_EQ(protocol.Download(c.data, c.size, &progress), 0) << c.size;
    EXPECT_EQ(progress, 0);
  }
  protocol.StopReader();
  EXPECT_EQ(device->Record().writeCalls, 0u);
}

// Progress as another thread sees it: sampled while the download runs.
TEST_F(DownloadTest, ProgressValuesFollowTheAcknowledgedBlocks) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  auto config = Config();
  // Stop answering at block 7 (report 8), so the progress there can be read.
  config.drop = FaultRule::From(8);
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  int32_t progress = 0;
  std::atomic<bool> decreased{false};
  std::atomic<bool> done{false};
  auto watcher = platform::Thread::Start([&] {
    int32_t last = 0;
    while (!done.load()) {
      const int32_t now = ProgressValue(&progress);
      if (now < last) decreased = true;
      last = now;
    }
    return 0u;
  });
  EXPECT_EQ(protocol.Download(image.data, image.size, &progress), 0);
  done = true;
  watcher->Wait(platform::kInfinite);
  EXPECT_FALSE(decreased.load());
  EXPECT_EQ(progress, 100 * 7 / 652) << "blocks 0-6 acknowledged: 1 percent";
  EXPECT_EQ(protocol.LastFailedBlock(), 7);

  // Blocks 0-5 leave it at 0.
  auto early = Config();
  early.drop = FaultRule::From(7);
  auto second = AddDevice(early);
  ProbeProtocol other;
  Connect(other, *second);
  EXPECT_EQ(other.Download(image.data, image.size, &progress), 0);
  EXPECT_EQ(progress, 0);
  other.StopReader();
  protocol.StopReader();
}

TEST_F(DownloadTest, ADeviceThatStopsAnsweringAtBlockTen) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  auto config = Config();
  config.drop = FaultRule::From(11);  // the header is report 0, block i is report i + 1
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  int32_t progress = 0;
  EXPECT_EQ(protocol.Download(image.data, image.size, &progress), 0);
  protocol.StopReader();
  EXPECT_EQ(progress, 100 * 10 / 652);
  const auto record = device->Record();
  EXPECT_EQ(record.writeCalls, 1u + 10u + 5u) << "header, blocks 0-9, block 10 five times";
  for (uint32_t index : record.blockOrder) EXPECT_LE(index, 10u) << "block 11 is never sent";
  // The one record of the failure, filled where it happened.
  const auto& failure = protocol.LastFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->command, CProtocolMQ84::kDataCommand);
  EXPECT_EQ(failure->block, 10);
  EXPECT_EQ(failure->attempts, 5);
  EXPECT_FALSE(failure->stopped);
  EXPECT_EQ(failure->systemCode, 0u) << "every write went through";
  EXPECT_EQ(protocol.LastFailedBlock(), 10);
  // A later success leaves no failure behind.
  device->ClearRecord();
}

// Answers that come late, twice, or held back by a sector erase, and a
// rejection after them, on a device that echoes the block index and on one
// that does not. A rejected block is not stored, so a stray answer taken for
// another block's acknowledgement would leave a hole. Whatever the timing, a
// run reported complete holds the exact image; a device that echoes always
// gets its rejected block again, and so does one that does not where a late
// answer stood in the way of a rejection of another block. (On such a device
// a rejection that comes with the answers of a resent request may be any of
// their blocks': the run then ends failed.)
struct StrayCase {
  const char* course;
  uint32_t latencyMs;
  FaultRule late;
  FaultRule duplicate;
  uint32_t duplicateMs;
  uint32_t slowSectorBlocks;
  FaultRule reject;
  bool mustCompleteWithEcho;
  bool mustCompleteWithoutEcho;
};

TEST_F(DownloadTest, AStrayAnswerNeverAcknowledgesAnotherBlock) {
  // Reports count from 0: the header is report 0, block i's first write is
  // report i + 1 when nothing was resent before it.
  const StrayCase cases[] = {
      {"one answer 130 ms late, a rejection four reports on", 40, FaultRule::At(5), {}, 0, 0,
       FaultRule::At(9), true, true},
      {"several late answers, then a rejection", 5, FaultRule::Range(3, 5), {}, 0, 0,
       FaultRule::At(12), true, true},
      {"an answer repeated 20 ms later, then a rejection", 2, {}, FaultRule::At(5), 20, 0,
       FaultRule::At(9), true, false},
      {"an answer repeated before the last block's rejection", 2, {}, FaultRule::At(9), 20, 0,
       FaultRule::At(10), true, false},
      {"sector erases that hold answers back, then rejections", 5, {}, {}, 0, 4,
       FaultRule::Range(7, 8), true, false},
  };
  const std::vector<uint8_t> image = Pattern(320);  // 10 blocks
  for (const StrayCase& c : cases) {
    for (const bool echo : {true, false}) {
      SCOPED_TRACE(std::string(c.course) + (echo ? ", echoing device" : ", no echo"));
      auto config = Config();
      config.latencyMs = c.latencyMs;
      config.late = c.late;
      config.lateMs = 130;
      config.duplicate = c.duplicate;
      config.duplicateMs = c.duplicateMs;
      config.slowSectorBlocks = c.slowSectorBlocks;
      config.slowSectorMs = 130;
      config.reject = c.reject;
      config.echo = echo ? emulator::EchoKind::kIndex : emulator::EchoKind::kZero;
      auto device = AddDevice(config);
      ProbeProtocol protocol;
      Connect(protocol, *device);
      int32_t progress = 0;
      const int result = protocol.Download(image.data(), 320, &progress);
      protocol.StopReader();
      const auto record = device->Record();
      EXPECT_GT(record.rejected, 0u) << "the device rejected a block";
      if (result == 1) {
        EXPECT_EQ(record.image, image) << "reported complete with another image";
      }
      if (echo ? c.mustCompleteWithEcho : c.mustCompleteWithoutEcho) {
        EXPECT_EQ(result, 1);
      }
      EXPECT_EQ(protocol.DeviceEchoes(), echo);
      device->Unplug();
    }
  }
}

// Devices that answer every request as the protocol allows, each in its own
// way: whatever bytes 1-2 and 4-38 hold, corrupted reports around the answers, a
// repeated answer, a late one, a rejection of one copy of a request while
// another was accepted, answers that come just after the wait, an echo that
// starts or stops. Each must end complete with the exact image: a plain host
// completes every one of them.
struct SoundDevice {
  const char* course;
  int32_t size;
  void (*shape)(emulator::DeviceConfig&);
};

TEST_F(DownloadTest, DevicesThatAnswerAsTheProtocolAllowsAreUpgraded) {
  using emulator::EchoKind;
  const SoundDevice cases[] = {
      {"bytes 1-2 hold a constant 00 01", 320,
       [](auto& c) {
         c.echo = EchoKind::kConst;
         c.echoConst = 1;
       }},
      {"bytes 1-2 hold the index swapped", 320, [](auto& c) { c.echo = EchoKind::kSwapped; }},
      {"bytes 1-2 hold the index + 1", 320, [](auto& c) { c.echo = EchoKind::kPlus1; }},
      {"bytes 1-2 hold random bytes", 320, [](auto& c) { c.echo = EchoKind::kRandom; }},
      {"bytes 4-38 hold the request's, a rejection among them", 320,
       [](auto& c) {
         c.fill = emulator::FillKind::kRequest;
         c.reject = FaultRule::At(4);
       }},
      {"bytes 4-38 hold random bytes, a rejection among them", 320,
       [](auto& c) {
         c.fill = emulator::FillKind::kRandom;
         c.reject = FaultRule::At(4);
       }},
      {"bytes 1-2 and 4-38 hold random bytes, no echo to learn", 320,
       [](auto& c) {
         c.echo = EchoKind::kRandom;
         c.fill = emulator::FillKind::kRandom;
         c.reject = FaultRule::At(4);
       }},
      {"corrupted copies of the answers, no echo", 8192,
       [](auto& c) {
         c.echo = EchoKind::kZero;
         c.garbage = FaultRule{0.3, -1, -1};
         c.seed = 7;
       }},
      {"corrupted copies of the answers, echo", 8192,
       [](auto& c) {
         c.garbage = FaultRule{0.3, -1, -1};
         c.seed = 7;
       }},
      {"block 0's answer repeated 5 ms later, 10 blocks", 320,
       [](auto& c) {
         c.latencyMs = 10;
         c.duplicate = FaultRule::At(1);
         c.duplicateMs = 5;
       }},
      {"block 0's answer repeated 5 ms later, 2 blocks", 64,
       [](auto& c) {
         c.latencyMs = 10;
         c.duplicate = FaultRule::At(1);
         c.duplicateMs = 5;
       }},
      {"block 0's answer 450 ms late, block 1 rejected", 320,
       [](auto& c) {
         c.late = FaultRule::At(1);
         c.lateMs = 450;
         c.reject = FaultRule::At(3);
       }},
      {"echoing from block 4 on", 320, [](auto& c) { c.echoAt = FaultRule::From(5); }},
      {"echoing up to block 4, zeros after", 640, [](auto& c) { c.echoAt = FaultRule::Range(0, 5); }},
      {"the header's first answer a late rejection", 320,
       [](auto& c) {
         c.badStatus = FaultRule::At(0);
         c.late = FaultRule::At(0);
         c.lateMs = 150;
       }},
      {"the header's first answer a late rejection, no echo", 320,
       [](auto& c) {
         c.echo = EchoKind::kZero;
         c.badStatus = FaultRule::At(0);
         c.late = FaultRule::At(0);
         c.lateMs = 150;
       }},
      {"block 0 rejected late once", 320,
       [](auto& c) {
         c.late = FaultRule::At(1);
         c.reject = FaultRule::At(1);
         c.lateMs = 150;
       }},
      {"block 0 rejected late once, no echo", 320,
       [](auto& c) {
         c.echo = EchoKind::kZero;
         c.late = FaultRule::At(1);
         c.reject = FaultRule::At(1);
         c.lateMs = 150;
       }},
      {"block 1 rejected late once, no echo", 320,
       [](auto& c) {
         c.echo = EchoKind::kZero;
         c.late = FaultRule::At(2);
         c.reject = FaultRule::At(2);
         c.lateMs = 150;
       }},
      {"every answer 110 ms after its request, no echo", 320,
       [](auto& c) {
         c.echo = EchoKind::kZero;
         c.latencyMs = 110;
         c.reject = FaultRule::At(3);
       }},
  };
  for (const SoundDevice& c : cases) {
    SCOPED_TRACE(c.course);
    auto config = Config();
    config.latencyMs = 1;
    c.shape(config);
    auto device = AddDevice(config);
    ProbeProtocol protocol;
    Connect(protocol, *device);
    const auto image = Pattern(static_cast<size_t>(c.size));
    int32_t progress = 0;
    EXPECT_EQ(protocol.Download(image.data(), c.size, &progress), 1);
    protocol.StopReader();
    EXPECT_EQ(device->Record().image, image);
    if (protocol.LastFailure()) {
      ADD_FAILURE() << "failed at block " << protocol.LastFailedBlock() << ", last attempt "
                    << static_cast<int>(protocol.LastFailure()->lastAttempt);
    }
    device->Unplug();
  }
}

// A block the device rejected and never answered again, after a repeated
// answer stood in for it: on a device whose bytes 1-2 say nothing, no host
// can tell (docs/reliability.md). On one that echoes, the echo tells once it
// is learnt; before that (two blocks) the same limit holds. What any host
// can see, a late rejection after the last acknowledgement, ends the run.
TEST_F(DownloadTest, ALateRejectionAfterTheLastAcknowledgementEndsTheRun) {
  for (const auto echo : {emulator::EchoKind::kIndex, emulator::EchoKind::kZero}) {
    SCOPED_TRACE(echo == emulator::EchoKind::kIndex ? "echo" : "zeros");
    auto config = Config();
    config.echo = echo;
    config.latencyMs = 5;
    config.duplicate = FaultRule::At(1);  // block 0's answer twice
    config.duplicateMs = 3;
    config.reject = FaultRule::At(2);  // block 1 rejected, its answer comes after the copy
    auto device = AddDevice(config);
    ProbeProtocol protocol;
    Connect(protocol, *device);
    const auto image = Pattern(64);
    int32_t progress = 0;
    EXPECT_EQ(protocol.Download(image.data(), 64, &progress), 0);
    protocol.StopReader();
    ASSERT_TRUE(protocol.LastFailure().has_value());
    EXPECT_EQ(protocol.LastFailure()->lastAttempt, CProtocol::AttemptEnd::kOutOfStep);
    device->Unplug();
  }
}

// The failure record describes the attempt that failed last, not an earlier
// one whose code the channel still remembers.
TEST_F(DownloadTest, TheFailureRecordDescribesTheLastAttempt) {
  using End = CProtocol::AttemptEnd;
  struct Case {
    const char* course;
    FaultRule writeFail;
    uint32_t code;
    FaultRule drop;
    FaultRule reject;
    End last;
    uint32_t systemCode;
  } const cases[] = {
      {"a failed write, later silence", FaultRule::At(3), 31, FaultRule::From(10), {},
       End::kNoAnswer, 0},
      {"every write fails without a code", FaultRule::From(0), 0, {}, {}, End::kWriteFailed, 0},
      {"every write fails with a code", FaultRule::From(2), 31, {}, {}, End::kWriteFailed, 31},
      {"rejected every time", {}, 0, {}, FaultRule::From(4), End::kRejected, 0},
  };
  const auto image = Pattern(320);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.course);
    auto config = Config();
    config.writeFail = c.writeFail;
    config.writeFailCode = c.code;
    config.drop = c.drop;
    config.reject = c.reject;
    auto device = AddDevice(config);
    ProbeProtocol protocol;
    Connect(protocol, *device);
    int32_t progress = 0;
    EXPECT_EQ(protocol.Download(image.data(), 320, &progress), 0);
    protocol.StopReader();
    ASSERT_TRUE(protocol.LastFailure().has_value());
    EXPECT_EQ(protocol.LastFailure()->lastAttempt, c.last);
    EXPECT_EQ(protocol.LastFailure()->systemCode, c.systemCode);
    EXPECT_EQ(protocol.LastFailure()->attempts, 5);
    device->Unplug();
  }
}

TEST_F(DownloadTest, TheFailureRecordKeepsTheSystemsCodeAndAStop) {
  auto config = Config();
  config.writeFail = FaultRule::From(3);
  config.writeFailCode = 1167;
  auto failing = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *failing);
  const auto image = Pattern(320);
  int32_t progress = 0;
  EXPECT_EQ(protocol.Download(image.data(), 320, &progress), 0);
  ASSERT_TRUE(protocol.LastFailure().has_value());
  EXPECT_EQ(protocol.LastFailure()->block, 2);
  EXPECT_EQ(protocol.LastFailure()->systemCode, 1167u);
  EXPECT_FALSE(protocol.LastFailure()->channelText.empty());

  protocol.RequestStop();
  EXPECT_EQ(protocol.Download(image.data(), 320, &progress), 0);
  protocol.StopReader();
  ASSERT_TRUE(protocol.LastFailure().has_value());
  EXPECT_TRUE(protocol.LastFailure()->stopped);
  EXPECT_FALSE(protocol.LastFailure()->block.has_value()) << "the header";
  EXPECT_EQ(protocol.LastFailure()->attempts, 0) << "nothing sent after a stop";
}

TEST_F(DownloadTest, ASuccessLeavesNoFailureRecord) {
  auto config = Config();
  config.drop = FaultRule::At(0);
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  const auto image = Pattern(64);
  int32_t progress = 0;
  EXPECT_EQ(protocol.Download(image.data(), 64, &progress), 1);
  protocol.StopReader();
  EXPECT_FALSE(protocol.LastFailure().has_value());
  EXPECT_EQ(protocol.LastFailedBlock(), -2);
  EXPECT_EQ(protocol.BlockCount(), 2);
  EXPECT_EQ(protocol.BlocksAcknowledged(), 2);
}

TEST_F(DownloadTest, AHeaderThatIsNeverAcknowledgedSendsNoBlock) {
  auto config = Config();
  config.drop = FaultRule::From(0);
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  protocol.m_waitTimeout = 10;  // a device that never answers: only the test's time changes
  Connect(protocol, *device);
  const auto image = Pattern(100);
  int32_t progress = 5;
  EXPECT_EQ(protocol.Download(image.data(), 100, &progress), 0);
  protocol.StopReader();
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(device->Record().headers, 5u);
  EXPECT_EQ(device->Record().dataReports, 0u);
  EXPECT_EQ(protocol.LastFailedBlock(), -1);
}

TEST_F(DownloadTest, RecoverableFaultsStillGiveAByteExactImage) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  auto config = Config();
  config.seed = 2024;
  config.drop = FaultRule{0.03, -1, -1};
  config.late = FaultRule{0.02, -1, -1};
  config.lateMs = 150;
  config.duplicate = FaultRule{0.05, -1, -1};
  config.badChecksum = FaultRule{0.03, -1, -1};
  config.badStatus = FaultRule{0.02, -1, -1};
  config.wrongCommand = FaultRule{0.02, -1, -1};
  config.unsolicited = FaultRule{0.05, -1, -1};
  config.garbage = FaultRule{0.02, -1, -1};
  auto device = AddDevice(config);
  ProbeProtocol protocol;
  Connect(protocol, *device);
  int32_t progress = 0;
  ASSERT_EQ(protocol.Download(image.data, image.size, &progress), 1);
  protocol.StopReader();
  const auto record = device->Record();
  ASSERT_EQ(record.image.size(), 20840u);
  EXPECT_EQ(0, std::memcmp(record.image.data(), image.data, 20840));
  EXPECT_GT(record.reportsReceived, 653u) << "the faults cost resends";
}

// A write that fails with code 0 must not count as sent. Were it counted,
// the late and duplicated answers (matched by command code alone) would
// acknowledge blocks the device never received. Every seed must end either
// with a byte-exact image or with a failure, never with a wrong image
// reported complete.
TEST_F(DownloadTest, WritesFailingWithCodeZeroNeverLeaveAWrongImageReportedComplete) {
  const std::vector<uint8_t> image = Pattern(3200);
  int complete = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    auto config = Config();
    config.seed = seed;
    config.latencyMs = 3;
    config.duplicate = FaultRule{0.2, -1, -1};
    config.writeFail = FaultRule{0.05, -1, -1};
    config.writeFailCode = 0;
    auto device = AddDevice(config);
    ProbeProtocol protocol;
    Connect(protocol, *device);
    int32_t progress = 0;
    const int result =
        protocol.Download(image.data(), static_cast<int32_t>(image.size()), &progress);
    protocol.StopReader();
    if (result == 1) {
      ++complete;
      EXPECT_EQ(device->Record().image, image) << "reported complete with another image";
    }
    device->Unplug();
  }
  EXPECT_GT(complete, 0) << "the faults are recoverable: some runs complete";
}

}  // namespace
