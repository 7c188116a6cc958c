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
  uint8_t data[1 + kReportLength] = {};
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
  return n == 1 + kReportLength ? buffer[1] : -1;
}

// A bus with one such device, a reader and a writer on its interface.
class InProcessDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = Make(bus_);
    ASSERT_TRUE(device_);
    wake_ = platform::Event::Create(platform::Event::Mode::kManualReset);
    ASSERT_TRUE(wake_);
    path_ = device_->PathOf(0);
    reader_ = bus_.Open(path_, HidBus::Access::kRead, nullptr);
    writer_ = bus_.Open(path_, HidBus::Access::kWrite, nullptr);
    ASSERT_TRUE(reader_ && writer_);
  }

  inprocess::InProcessBus bus_;
  std::shared_ptr<EchoDevice> device_;
  std::unique_ptr<platform::Event> wake_;
  std::u16string path_;
  std::shared_ptr<HidFile> reader_;
  std::shared_ptr<HidFile> writer_;
};

TEST_F(InProcessDeviceTest, ReportsLeaveByDueTimeToEveryReader) {
  auto other = bus_.Open(path_, HidBus::Access::kRead, nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(device_->readersOpened, 2);
  EXPECT_EQ(device_->OpenReaders(), 2);
  // 1 and 3 are due together (3 no earlier than 1), 2 at once.
  ASSERT_TRUE(Send(*writer_, {{1, 40}, {2, 0}, {3, 40}}).Sent());
  for (HidFile* file : {reader_.get(), other.get()}) {
    std::vector<int> tags;
    for (int i = 0; i < 3; ++i) tags.push_back(ReadTag(*file, *wake_));
    EXPECT_EQ(tags, (std::vector<int>{2, 1, 3}));
  }
  EXPECT_EQ(device_->CountsNow().opens, 3u);
}

TEST_F(InProcessDeviceTest, AnUnplugFailsItsHandlesAndLosesWhatWasNotDelivered) {
  ASSERT_TRUE(Send(*writer_, {{7, 250}}).Sent());  // still on its way when the device goes
  device_->Unplug();
  EXPECT_EQ(ReadTag(*reader_, *wake_), -1);
  const HidFile::WriteResult away = Send(*writer_, {{8, 0}});
  EXPECT_FALSE(away.Sent());
  EXPECT_EQ(away.code, platform::error::kDeviceNotConnected);
  EXPECT_EQ(device_->Answered(), 1) << "a write while away never reaches the device";
  uint32_t error = 0;
  EXPECT_FALSE(bus_.Open(path_, HidBus::Access::kRead, &error));
  EXPECT_EQ(error, platform::error::kFileNotFound);
  std::vector<std::u16string> paths;
  bus_.ListInterfaces(paths);
  EXPECT_TRUE(paths.empty());

  device_->Replug();
  EXPECT_EQ(device_->Pluggings(), 2u);
  EXPECT_EQ(device_->CountsNow().unplugs, 1u);
  auto again = bus_.Open(path_, HidBus::Access::kRead, nullptr);
  ASSERT_TRUE(again);
  // What was scheduled before the unplug never comes: the next report is
  // the one written now, due after it.
  ASSERT_TRUE(Send(*writer_, {{9, 255}}).Sent());
  EXPECT_EQ(ReadTag(*again, *wake_), 9);
}

}  // namespace
