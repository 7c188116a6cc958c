/*
 * Exercises CHid against emulated devices on the bus that the fixture supplies, from buffer setup
 * through connecting, writing and reconnecting to closing under a running read. Tests that connect
 * call AllocateBuffers first, since Write refuses without its buffer and Connect can only wake a
 * reader through an event that exists. Expected values are read back from the channel's public
 * members and, for traffic, from the record the emulated device keeps.
 */
#include <gtest/gtest.h>

#include "emulated_fixture.h"
#include "hid/hid.h"
#include "platform/error_codes.h"
#include "platform/thread.h"
#include "protocol/report.h"

namespace {

class HidChannelTest : public EmulatedBusTest {
 protected:
  CHid hid_;
  std::u16string Text() const { return hid_.ErrorText(); }
};

TEST_F(HidChannelTest, AllocateBuffersSizesAndRefusals) {
  EXPECT_EQ(hid_.AllocateBuffers(0, 40), 0);
  EXPECT_EQ(Text(), u"Buffer size for read or write is too small.");
  EXPECT_EQ(hid_.m_error, 1);
  EXPECT_EQ(hid_.AllocateBuffers(40, 40), 1);
  // 40 bytes of report plus one for the report ID in front.
  EXPECT_EQ(hid_.m_rBufferSize, 41u);
  EXPECT_EQ(hid_.m_wBufferSize, 41u);
  EXPECT_EQ(hid_.m_error, 0) << "AllocateBuffers begins by clearing the error";
  EXPECT_TRUE(hid_.m_rOverLap.hEvent && hid_.m_wOverLap.hEvent);
}

TEST_F(HidChannelTest, ConnectMatchesIdsAndPathIgnoringCase) {
  auto device = AddDevice();
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);
  std::u16string upper = device->PathOf(0);
  for (auto& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  // Guards the test itself: a path without lowercase letters would make the comparison below prove
  // nothing about case.
  ASSERT_NE(upper, device->PathOf(0));
  EXPECT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, upper.c_str()), 1);
  EXPECT_TRUE(hid_.IsConnected());
  EXPECT_EQ(std::u16string(hid_.m_devicePath), device->PathOf(0)) << "the system's own spelling";
  EXPECT_EQ(hid_.m_rOverLap.hEvent->Wait(0), platform::WaitResult::kSignalled)
      << "connecting wakes the reader";

  // Connecting again to the same device reopens it from scratch.
  auto firstRead = hid_.ReadHandle();
  // firstRead still holds the old handle, so its address cannot be reused and the inequality below
  // really means a new object.
  EXPECT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, device->PathOf(0).c_str()), 1);
  EXPECT_NE(hid_.ReadHandle(), firstRead);
  EXPECT_TRUE(hid_.IsConnected());
}

TEST_F(HidChannelTest, ConnectFailures) {
  auto device = AddDevice();
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);

  // The empty path returns after Close and ClearError but before the bus is listed, so no "not
  // found" text is set.
  EXPECT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, u""), 0);
  EXPECT_EQ(hid_.m_error, 0) << "an empty path is no walk and no error";
  EXPECT_EQ(Text(), u"");

  // The interface is skipped on its IDs before its path is compared, so nothing counts as matched
  // and the channel reports "not found".
  EXPECT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0024, device->PathOf(0).c_str()), 0)
      << "right path, wrong product ID";
  EXPECT_EQ(Text(), u"未找到设备");
  EXPECT_FALSE(hid_.IsConnected());
  EXPECT_FALSE(hid_.ReadHandle());
}

TEST_F(HidChannelTest, AWalkThatRunsOutOfMemoryKeepsWhatItFound) {
  auto first = AddDevice();
  auto second = AddDevice();
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);
  // Memory runs out after the first interface: the second cannot be found,
  // and the channel says why.
  bus_->RunOutOfMemoryInNextList(1);
  // The list holds one path and the result kOutOfMemory. The walk still tries that path, and only
  // when nothing matches does the list result choose the text.
  EXPECT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, second->PathOf(0).c_str()), 0);
  EXPECT_EQ(hid_.ErrorText(), u"内存不足");
  // One found before memory ran out is connected as usual.
  bus_->RunOutOfMemoryInNextList(1);
  EXPECT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, first->PathOf(0).c_str()), 1);
}

TEST_F(HidChannelTest, TwoInterfacesOfOneDeviceAreToldApartByPath) {
  auto config = Config();
  config.interfaces = 2;
  auto device = AddDevice(config);
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);
  // Both interfaces carry the same vendor and product ID, so the path alone decides which one
  // opens.
  ASSERT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, device->PathOf(1).c_str()), 1);
  EXPECT_EQ(std::u16string(hid_.m_devicePath), device->PathOf(1));

  // A report written goes to interface 1 only, and answers come back there.
  uint8_t header[40] = {0x26};
  // The last byte is the checksum of the 39 bytes before it.
  header[39] = ReportChecksum(header, 39);
  ASSERT_EQ(hid_.Write(header, 40), 1);
  EXPECT_EQ(device->Record().headers, 1u);
  size_t got = 0;
  auto wake = platform::Event::Create(platform::Event::Mode::kManualReset);
  ASSERT_EQ(hid_.ReadHandle()->Read(hid_.m_rBuffer.get(), 41, &got, *wake),
            platform::HidFile::ReadStatus::kCompleted);
  EXPECT_EQ(got, 41u);
  EXPECT_EQ(hid_.m_rBuffer[0], 0x00);
  // The answer starts at index 1, behind the report ID in byte 0.
  EXPECT_EQ(hid_.m_rBuffer[1], 0x27);
}

TEST_F(HidChannelTest, WritePutsReportIdZeroInFrontAndKeepsEarlierErrors) {
  auto device = AddDevice();
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);
  uint8_t report[40];
  for (int i = 0; i < 40; ++i) report[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(hid_.Write(report, 40), 0) << "not connected";

  hid_.SetError(u"earlier");
  // Write returns on the closed channel before it reaches ClearError, which runs only once a write
  // has been tried and failed.
  EXPECT_EQ(hid_.Write(report, 40), 0);
  EXPECT_EQ(Text(), u"earlier") << "a write while closed leaves the error alone";

  ASSERT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, device->PathOf(0).c_str()), 1);
  EXPECT_EQ(hid_.Write(report, 40), 1);
  EXPECT_EQ(hid_.Write(nullptr, 40), 0);
  // The limit is m_wBufferSize - 1, here 40. The refusal comes before the device is reached, so
  // the log below holds one report.
  EXPECT_EQ(hid_.Write(report, 41), 0) << "longer than one report";
  const auto log = device->Record().log;
  ASSERT_EQ(log.size(), 1u) << "the emulated device takes only 0x00 + 40 bytes";
  // The log leaves out the report ID, so index 0 is the caller's first byte.
  EXPECT_EQ(log[0][0], 0xA0);
  EXPECT_EQ(log[0][39], 0xA0 + 39);
}

// A system code that the emulated write fails with, and the text the channel must make of it.
struct WriteErrorCase {
  uint32_t code;
  const char16_t* text;
};

TEST_F(HidChannelTest, WriteErrorTextsAndPendingCountsAsWritten) {
  const WriteErrorCase cases[] = {
      {platform::error::kInvalidFunction, u"该设备不支持WriteFile函数"},
      {31, u"发送失败，错误代码：31"},
      {1167, u"发送失败，错误代码：1167"},
      // A failure whose code the system left at 0 is still a failure.
      {0, u"发送失败，错误代码：0"},
  };
  uint8_t report[40] = {0x28};
  for (const auto& c : cases) {
    auto config = Config();
    config.writeFail = emulator::FaultRule::From(0);
    config.writeFailCode = c.code;
    auto device = AddDevice(config);
    // A new channel for each case starts without an error text or a remembered plugging from the
    // case before.
    CHid hid;
    ASSERT_EQ(hid.AllocateBuffers(40, 40), 1);
    ASSERT_EQ(hid.Connect(devices::kFamilyVendorId, 0x0023, device->PathOf(0).c_str()), 1);
    EXPECT_EQ(hid.Write(report, 40), 0);
    EXPECT_EQ(hid.ErrorText(), c.text);
    EXPECT_EQ(hid.m_lastSystemError, c.code);
    EXPECT_TRUE(hid.IsConnected()) << "a failed write does not close the channel";
    device->Unplug();
  }
  auto config = Config();
  config.pendingWrites = true;
  auto device = AddDevice(config);
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);
  ASSERT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, device->PathOf(0).c_str()), 1);
  // A write that is queued rather than completed counts as sent, so the result is 1 here too.
  EXPECT_EQ(hid_.Write(report, 40), 1);
}

TEST_F(HidChannelTest, AReconnectionOpensTheSamePluggingOrNothing) {
  const uint16_t vid = devices::kFamilyVendorId;
  auto first = AddDevice();
  const std::u16string path = first->PathOf(0);
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);
  ASSERT_EQ(hid_.Connect(vid, 0x0023, path.c_str()), 1);
  // Close forgets the path but not the plugging, so this call already compares the remembered
  // plugging with the present one and finds them equal.
  ASSERT_EQ(hid_.Connect(vid, 0x0023, path.c_str()), 1) << "the same plugging again";

  // The unit taken out and plugged in again: its download is lost.
  first->Unplug();
  first->Replug();
  // IDs and path still match, but the plugging differs from the remembered one. The candidate is
  // passed over before it counts as matched, hence "not found" rather than an open error.
  EXPECT_EQ(hid_.Connect(vid, 0x0023, path.c_str()), 0);
  EXPECT_EQ(Text(), hid_text::kNotFound);

  // Another unit in the same place, under the same path.
  first->Unplug();
  bus_->RemoveDevice(first);
  // Taking over the first unit's number gives the second the same path, which the next line makes
  // sure of.
  auto second = bus_->AddDevice(Config(), first->Number());
  ASSERT_EQ(second->PathOf(0), path);
  EXPECT_EQ(hid_.Connect(vid, 0x0023, path.c_str()), 0);
  // The plugging is compared before Open is called, so the refused unit sees no attempt.
  EXPECT_EQ(second->Record().openAttempts, 0u) << "not touched";

  // A channel connected afresh takes whatever is there.
  CHid fresh;
  ASSERT_EQ(fresh.AllocateBuffers(40, 40), 1);
  // With no plugging remembered, the comparison is skipped.
  EXPECT_EQ(fresh.Connect(vid, 0x0023, path.c_str()), 1);
}

TEST_F(HidChannelTest, SetErrorCutsLongTextsAndClearErrorEmpties) {
  std::u16string longText(300, u'x');
  hid_.SetError(longText.c_str());
  // kErrorCapacity is 128, and one place goes to the terminator: 300 characters become 127.
  EXPECT_EQ(Text().size(), 127u);
  hid_.SetError(nullptr);
  EXPECT_EQ(Text().size(), 127u) << "no text: nothing changes";
  hid_.ClearError();
  EXPECT_EQ(hid_.m_error, 0);
  EXPECT_EQ(Text(), u"");
}

TEST_F(HidChannelTest, CloseCancelsAReadUnderWayOnAnotherThread) {
  auto device = AddDevice();
  ASSERT_EQ(hid_.AllocateBuffers(40, 40), 1);
  ASSERT_EQ(hid_.Connect(devices::kFamilyVendorId, 0x0023, device->PathOf(0).c_str()), 1);
  // The test takes its own share of the handle, as a reader does, so the object outlives the
  // channel's release of it in Close.
  auto handle = hid_.ReadHandle();
  auto wake = platform::Event::Create(platform::Event::Mode::kManualReset);
  std::atomic<int> status{-1};
  uint8_t buffer[41];
  auto reader = platform::Thread::Start([&] {
    size_t got;
    status = static_cast<int>(handle->Read(buffer, sizeof buffer, &got, *wake));
    return 0u;
  });
  // The thread may or may not have entered Read by now. The read has to end as failed in both
  // orders, or the wait below would never return.
  hid_.Close();
  // The thread uses status, buffer and wake by reference, so it must have ended before they are
  // checked or go out of scope.
  ASSERT_EQ(reader->Wait(platform::kInfinite), platform::WaitResult::kSignalled);
  EXPECT_EQ(status.load(), static_cast<int>(platform::HidFile::ReadStatus::kFailed));
  EXPECT_FALSE(hid_.IsConnected());
  EXPECT_EQ(hid_.m_devicePath[0], 0);
}

}  // namespace
