// The in-process device base on its own, under the smallest kind of device:
// one that answers a write with a report for each (tag, delay) pair the
// write carries, the tag in the report's byte 0, after the delay in ms. What the base promises every kind: reports leave in
// the order of their due times (those due together in the order they were
// scheduled), to every reader of the interface; an unplug fails the open
// handles and loses what was not delivered yet; a write to a device that is
// away never reaches it; each plug-in is counted.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "inprocess/in_process_bus.h"
#include "inprocess/in_process_device.h"
#include "platform/error_codes.h"
#include "platform/event.h"

namespace {

using inprocess::InProcessDevice;
using inprocess::ReportBytes;
using platform::HidBus;
using platform::HidFile;

class EchoDevice final : public InProcessDevice {
 public:
  using InProcessDevice::InProcessDevice;
  int answered = 0;  // under the device's lock
  int readersOpened = 0;

  int Answered() const {
    Lock lock = Hold();
    return answered;
  }

 private:
  WriteResult Answer(Lock& /*lock*/, int interfaceIndex, const uint8_t* data,
                     size_t length) override {
    ++answered;
    // All scheduled under one hold of the lock: nothing is delivered by
    // the thread meanwhile, whatever the machine's load.
    for (size_t i = 1; i + 1 < length && data[i] != 0; i += 2) {
      ReportBytes report{};
      report[0] = data[i];
      Schedule(interfaceIndex, report, data[i + 1]);
    }
    return WriteResult::Written();
  }
  void ReaderOpened(int) override { ++readersOpened; }
};

std::shared_ptr<EchoDevice> Make(inprocess::InProcessBus& bus,
                                 const inprocess::DeviceShape& shape = {}) {
  auto device = bus.Add([&shape](uint32_t n) { return std::make_shared<EchoDevice>(shape, n); });
  return std::static_pointer_cast<EchoDevice>(device);
}

struct Tagged {
  uint8_t tag;
  uint8_t delayMs;
};

HidFile::WriteResult Send(HidFile& file, std::initializer_list<Tagged> reports) {
  uint8_t data[1 + inprocess::kReportLength] = {};
  size_t at = 1;
  for (const Tagged& r : reports) {
    data[at++] = r.tag;
    data[at++] = r.delayMs;
  }
  return file.Write(data, sizeof data, nullptr);
}

// The tag (byte 0) of the next report read; -1 when the read fails.
int ReadTag(HidFile& file, platform::Event& wake) {
  uint8_t buffer[64];
  size_t n = 0;
  if (file.Read(buffer, sizeof buffer, &n, wake) != HidFile::ReadStatus::kCompleted) return -1;
  return n == 1 + inprocess::kReportLength ? buffer[1] : -1;
}

TEST(InProcessDevice, ReportsLeaveByDueTimeToEveryReader) {
  inprocess::InProcessBus bus;
  auto device = Make(bus);
  ASSERT_TRUE(device);
  auto wake = platform::Event::Create(platform::Event::Mode::kManualReset);
  ASSERT_TRUE(wake);
  const std::u16string path = device->PathOf(0);
  auto reader = bus.Open(path, HidBus::Access::kRead, nullptr);
  auto other = bus.Open(path, HidBus::Access::kRead, nullptr);
  auto writer = bus.Open(path, HidBus::Access::kWrite, nullptr);
  ASSERT_TRUE(reader && other && writer);
  EXPECT_EQ(device->readersOpened, 2);
  EXPECT_EQ(device->OpenReaders(), 2);
  // 1 and 3 are due together (3 no earlier than 1), 2 at once.
  ASSERT_TRUE(Send(*writer, {{1, 40}, {2, 0}, {3, 40}}).Sent());
  for (HidFile* file : {reader.get(), other.get()}) {
    std::vector<int> tags;
    for (int i = 0; i < 3; ++i) tags.push_back(ReadTag(*file, *wake));
    EXPECT_EQ(tags, (std::vector<int>{2, 1, 3}));
  }
  EXPECT_EQ(device->CountsNow().opens, 3u);
}

TEST(InProcessDevice, AnUnplugFailsItsHandlesAndLosesWhatWasNotDelivered) {
  inprocess::InProcessBus bus;
  auto device = Make(bus);
  ASSERT_TRUE(device);
  auto wake = platform::Event::Create(platform::Event::Mode::kManualReset);
  ASSERT_TRUE(wake);
  const std::u16string path = device->PathOf(0);
  auto reader = bus.Open(path, HidBus::Access::kRead, nullptr);
  auto writer = bus.Open(path, HidBus::Access::kWrite, nullptr);
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(Send(*writer, {{7, 250}}).Sent());  // still on its way when the device goes
  device->Unplug();
  EXPECT_EQ(ReadTag(*reader, *wake), -1);
  const HidFile::WriteResult away = Send(*writer, {{8, 0}});
  EXPECT_FALSE(away.Sent());
  EXPECT_EQ(away.code, platform::error::kDeviceNotConnected);
  EXPECT_EQ(device->Answered(), 1) << "a write while away never reaches the device";
  uint32_t error = 0;
  EXPECT_FALSE(bus.Open(path, HidBus::Access::kRead, &error));
  EXPECT_EQ(error, platform::error::kFileNotFound);
  std::vector<std::u16string> paths;
  bus.ListInterfaces(paths);
  EXPECT_TRUE(paths.empty());

  device->Replug();
  EXPECT_EQ(device->Pluggings(), 2u);
  EXPECT_EQ(device->CountsNow().unplugs, 1u);
  auto again = bus.Open(path, HidBus::Access::kRead, nullptr);
  ASSERT_TRUE(again);
  // What was scheduled before the unplug never comes: the next report is
  // the one written now, due after it.
  ASSERT_TRUE(Send(*writer, {{9, 255}}).Sent());
  EXPECT_EQ(ReadTag(*again, *wake), 9);
}

}  // namespace
