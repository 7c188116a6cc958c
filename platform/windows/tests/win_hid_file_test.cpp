// The overlapped HID file against named pipes that play the device: the real
// ReadFile / WriteFile / GetOverlappedResult / CancelIoEx paths, with a server
// thread on the device's side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/firmware_image.h"
#include "devices/family.h"
#include "pipe_device.h"
#include "platform/backend_select.h"
#include "platform/error_codes.h"
#include "platform/windows/device_mutex.h"
#include "platform/windows/win_hid_bus.h"
#include "protocol/protocol_mq84.h"
#include "protocol/report.h"

using pipe_test::Server;
using platform::Event;
using platform::HidFile;
using platform::windows_hid::MakeOverlappedFile;

namespace {

constexpr size_t kWire = kReportLength + 1;  // report ID + report

std::vector<uint8_t> Report(uint8_t fill) {
  std::vector<uint8_t> r(kWire, fill);
  r[0] = 0;  // report ID
  return r;
}

std::shared_ptr<HidFile> Wrap(HANDLE client,
                              uint32_t drainMs = platform::windows_hid::kDefaultWriteDrainMs) {
  uint32_t error = 12345;
  auto file = MakeOverlappedFile(client, &error, drainMs);
  EXPECT_EQ(error, platform::error::kSuccess);
  return file;
}

class WinHidFile : public ::testing::Test {
 protected:
  void SetUp() override {
    wake_ = Event::Create(Event::Mode::kManualReset);
    ASSERT_NE(wake_, nullptr);
  }
  std::unique_ptr<Event> wake_;
};

TEST_F(WinHidFile, ReadTakesOneWholeReportWithItsId) {
  Server server(L"read");
  ASSERT_TRUE(server.ok());
  auto file = Wrap(server.OpenClient());
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> sent = Report(0x5A);
  sent[1] = 0x27;
  ASSERT_TRUE(server.Send(sent));
  ASSERT_TRUE(server.Send(Report(0x33)));

  uint8_t buffer[kWire] = {};
  size_t got = 0;
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &got, *wake_), HidFile::ReadStatus::kCompleted);
  ASSERT_EQ(got, kWire);
  EXPECT_EQ(0, std::memcmp(buffer, sent.data(), kWire));
  // The next message is the next report, not the rest of a stream.
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &got, *wake_), HidFile::ReadStatus::kCompleted);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), Report(0x33));
}

TEST_F(WinHidFile, WakeEndsAPendingReadWhichNeverTouchesTheBufferAgain) {
  Server server(L"wake");
  ASSERT_TRUE(server.ok());
  auto file = Wrap(server.OpenClient());
  ASSERT_NE(file, nullptr);

  std::vector<uint8_t> first(kWire, 0xAA);
  size_t got = 99;
  std::atomic<int> status{-1};
  std::thread reader(
      [&] { status = static_cast<int>(file->Read(first.data(), first.size(), &got, *wake_)); });
  wake_->Set();
  reader.join();
  EXPECT_EQ(status.load(), static_cast<int>(HidFile::ReadStatus::kWoken));
  EXPECT_EQ(got, 0u);

  // A report that comes after the woken read goes to the next read, whole;
  // the cancelled read did not take it and did not write the old buffer.
  wake_->Reset();
  ASSERT_TRUE(server.Send(Report(0x42)));
  std::vector<uint8_t> second(kWire, 0);
  ASSERT_EQ(file->Read(second.data(), second.size(), &got, *wake_),
            HidFile::ReadStatus::kCompleted);
  EXPECT_EQ(second, Report(0x42));
  EXPECT_EQ(first, std::vector<uint8_t>(kWire, 0xAA));
}

TEST_F(WinHidFile, CancelEndsAPendingReadAndFailsEveryLaterOne) {
  Server server(L"cancel");
  ASSERT_TRUE(server.ok());
  auto file = Wrap(server.OpenClient());
  ASSERT_NE(file, nullptr);

  std::vector<uint8_t> buffer(kWire, 0xAA);
  size_t got = 0;
  std::atomic<int> status{-1};
  std::thread reader(
      [&] { status = static_cast<int>(file->Read(buffer.data(), buffer.size(), &got, *wake_)); });
  file->Cancel();
  reader.join();
  EXPECT_EQ(status.load(), static_cast<int>(HidFile::ReadStatus::kFailed));

  // Even with a report waiting, a cancelled file reads nothing.
  ASSERT_TRUE(server.Send(Report(0x42)));
  EXPECT_EQ(file->Read(buffer.data(), buffer.size(), &got, *wake_), HidFile::ReadStatus::kFailed);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kWire, 0xAA));
}

TEST_F(WinHidFile, TheDeviceGoingAwayFailsAPendingReadAndLaterWritesAsGone) {
  Server server(L"gone");
  ASSERT_TRUE(server.ok());
  auto file = Wrap(server.OpenClient());
  ASSERT_NE(file, nullptr);
  // The handle works: a write is taken.
  const auto first = Report(0x26);
  ASSERT_TRUE(file->Write(first.data(), first.size(), nullptr).Sent());
  std::vector<uint8_t> taken;
  ASSERT_TRUE(server.Receive(taken));

  std::vector<uint8_t> buffer(kWire, 0);
  size_t got = 0;
  std::atomic<int> status{-1};
  std::thread reader(
      [&] { status = static_cast<int>(file->Read(buffer.data(), buffer.size(), &got, *wake_)); });
  server.Close();  // the other end goes: ERROR_BROKEN_PIPE for the read
  reader.join();
  EXPECT_EQ(status.load(), static_cast<int>(HidFile::ReadStatus::kFailed));

  // Whatever the system's code for a gone peer, the core hears "not connected".
  const auto report = Report(0x28);
  const auto result = file->Write(report.data(), report.size(), nullptr);
  EXPECT_FALSE(result.Sent());
  EXPECT_EQ(result.code, platform::error::kDeviceNotConnected);
}

TEST_F(WinHidFile, AWriteRefusedOnAHandleThatNeverWroteKeepsItsCode) {
  Server server(L"refused");
  ASSERT_TRUE(server.ok());
  // Opened for reading only: the system refuses the write, the device is there.
  auto file = Wrap(server.OpenClient(GENERIC_READ));
  ASSERT_NE(file, nullptr);
  const auto report = Report(0x26);
  const auto result = file->Write(report.data(), report.size(), nullptr);
  EXPECT_FALSE(result.Sent());
  EXPECT_EQ(result.code, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
}

// A pipe takes the bytes of a write when the write starts, even one that
// stays pending, so this cannot show that the file writes from its own copy
// (a HID driver may read the buffer later); it shows that a pending write is
// reported as such, frees the caller's buffer, and that the next write waits
// for it and keeps the order.
TEST_F(WinHidFile, APendingWriteIsDeliveredWholeAndTheNextWaitsForIt) {
  // No pipe buffer: a write stays pending until the device reads it.
  Server server(L"drain", /*inBuffer=*/0);
  ASSERT_TRUE(server.ok());
  auto file = Wrap(server.OpenClient(), platform::kInfinite);
  ASSERT_NE(file, nullptr);
  auto completion = Event::Create(Event::Mode::kManualReset);
  ASSERT_NE(completion, nullptr);

  std::vector<uint8_t> a = Report(0x11);
  ASSERT_EQ(file->Write(a.data(), a.size(), completion.get()).status,
            HidFile::WriteResult::Status::kQueued);
  // The caller's buffer is free again at once.
  std::fill(a.begin(), a.end(), 0xEE);
  EXPECT_EQ(completion->Wait(0), platform::WaitResult::kTimeout);

  const std::vector<uint8_t> b = Report(0x22);
  std::atomic<bool> second{false};
  std::thread writer([&] { second = file->Write(b.data(), b.size(), completion.get()).Sent(); });

  std::vector<uint8_t> m1, m2;
  ASSERT_TRUE(server.Receive(m1));
  ASSERT_TRUE(server.Receive(m2));
  writer.join();
  EXPECT_EQ(m1, Report(0x11));
  EXPECT_EQ(m2, Report(0x22));
  EXPECT_TRUE(second);
}

TEST_F(WinHidFile, AWriteThatDoesNotDrainIsCancelledNotOverwritten) {
  Server server(L"stuck", /*inBuffer=*/0);
  ASSERT_TRUE(server.ok());
  auto file = Wrap(server.OpenClient(), /*drainMs=*/0);
  ASSERT_NE(file, nullptr);

  const std::vector<uint8_t> a = Report(0x11);
  ASSERT_EQ(file->Write(a.data(), a.size(), nullptr).status, HidFile::WriteResult::Status::kQueued);
  const std::vector<uint8_t> b = Report(0x22);
  // The device does not read: the first write is cancelled, and only then is
  // the file's buffer filled with the second report.
  EXPECT_TRUE(file->Write(b.data(), b.size(), nullptr).Sent());
  std::vector<uint8_t> m;
  ASSERT_TRUE(server.Receive(m));
  EXPECT_EQ(m, Report(0x22));
}

TEST_F(WinHidFile, WrappingNoHandleFails) {
  uint32_t error = 0;
  EXPECT_EQ(MakeOverlappedFile(INVALID_HANDLE_VALUE, &error), nullptr);
  EXPECT_EQ(error, platform::error::kInvalidHandle);
}

// A bus with one interface whose two handles are pipes: reads come from the
// device's "in" pipe, writes go to its "out" pipe.
class PipeBus final : public platform::HidBus {
 public:
  static constexpr char16_t kPath[] =
      u"\\\\?\\hid#vid_1209&pid_0023#7&2a1b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  PipeBus(Server& in, Server& out) : in_(in), out_(out) {}

  // As SetupAPI does, the walk stops listing a device that went away.
  ListResult ListInterfaces(std::vector<std::u16string>& paths) override {
    paths.clear();
    if (present.load()) paths.assign(1, kPath);
    return ListResult::kListed;
  }
  std::atomic<bool> present{true};
  bool QueryIds(const std::u16string& path, platform::HidIds& ids) override {
    if (path != kPath) return false;
    ids.vendorId = devices::kFamilyVendorId;
    ids.productId = 0x0023;
    return true;
  }
  std::shared_ptr<HidFile> Open(const std::u16string& path, Access access,
                                uint32_t* error) override {
    if (path != kPath) {
      *error = platform::error::kFileNotFound;
      return nullptr;
    }
    HANDLE h = access == Access::kRead ? in_.OpenClient(GENERIC_READ | FILE_WRITE_ATTRIBUTES)
                                       : out_.OpenClient(GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return nullptr;
    }
    return MakeOverlappedFile(h, error);
  }
  std::unique_ptr<platform::DeviceLock> Lock(const std::u16string& path, uint32_t* error) override {
    return platform::windows_hid::LockDevicePath(path, error);
  }

 private:
  Server& in_;
  Server& out_;
};

// The device's side of the download: answers each request and rebuilds the
// image from the blocks.
struct PipeDevice {
  std::vector<uint8_t> image;
  int headers = 0;
  int blocks = 0;              // data reports, resends included
  std::set<int> blockIndices;  // the blocks that arrived
  int bad = 0;
  int unplugAt = -1;  // the request (from 0) on which the device goes away, unanswered
  int requests = 0;

  void Serve(Server& in, Server& out, std::atomic<bool>* present = nullptr) {
    std::vector<uint8_t> request;
    while (out.Receive(request)) {
      if (requests++ == unplugAt) {
        if (present) present->store(false);
        in.Close();
        out.Close();
        return;
      }
      if (request.size() != kWire || request[0] != 0) {
        ++bad;
        continue;
      }
      const uint8_t* r = request.data() + 1;
      if (ReportChecksum(r, kChecksumIndex) != r[kChecksumIndex]) {
        ++bad;
        continue;
      }
      if (r[0] == CProtocolMQ84::kHeaderCommand) {
        ++headers;
        image.assign(static_cast<size_t>(r[8] << 8 | r[9]), 0);
      } else if (r[0] == CProtocolMQ84::kDataCommand) {
        ++blocks;
        blockIndices.insert(r[1] << 8 | r[2]);
        const size_t offset = static_cast<size_t>(r[1] << 8 | r[2]) * CProtocolMQ84::kBlockSize;
        if (offset < image.size()) {
          const size_t n = std::min<size_t>(CProtocolMQ84::kBlockSize, image.size() - offset);
          std::memcpy(image.data() + offset, r + 4, n);
        }
      }
      std::vector<uint8_t> answer(kWire, 0);
      uint8_t* a = answer.data() + 1;
      a[0] = static_cast<uint8_t>(r[0] + 1);
      a[1] = r[1];
      a[2] = r[2];
      a[kStatusIndex] = kStatusAccepted;
      a[kChecksumIndex] = ReportChecksum(a, kChecksumIndex);
      if (!in.Send(answer)) break;
    }
  }
};

class WinHidDownload : public ::testing::Test {
 protected:
  void TearDown() override { platform::UseBus(platform::MakeNativeBus()); }
};

TEST_F(WinHidDownload, TheEmbeddedImageTravelsThroughOverlappedPipes) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  Server in(L"in"), out(L"out");
  ASSERT_TRUE(in.ok() && out.ok());
  auto bus = std::make_shared<PipeBus>(in, out);
  platform::UseBus(bus);

  PipeDevice device;
  std::thread deviceThread;
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{deviceThread};
  int32_t progress = -1;
  int result = -1;
  {
    CProtocolMQ84 protocol;
    ASSERT_EQ(protocol.Open(devices::kFamilyVendorId, 0x0023, PipeBus::kPath), 1);
    ASSERT_EQ(protocol.Reconnect(), 1);
    deviceThread = std::thread([&] { device.Serve(in, out); });
    ASSERT_EQ(protocol.StartReader(), 1);
    result = protocol.Download(image.data, image.size, &progress);
    protocol.StopReader();
  }  // the channel closes: the device's next read fails and it stops
  deviceThread.join();

  EXPECT_EQ(result, 1);
  EXPECT_EQ(progress, 100);
  EXPECT_EQ(device.bad, 0);
  // Every block arrived; on a loaded machine an answer may miss its 100 ms
  // wait and the block is sent again, so reports may exceed blocks.
  EXPECT_GE(device.headers, 1);
  EXPECT_EQ(device.blockIndices.size(), static_cast<size_t>((image.size + 31) / 32));
  EXPECT_GE(device.blocks, (image.size + 31) / 32);
  ASSERT_EQ(device.image.size(), static_cast<size_t>(image.size));
  EXPECT_EQ(0, std::memcmp(device.image.data(), image.data, device.image.size()));
}

// A device unplugged in the middle: the transfer fails at that block, and
// what the core records is the device having gone, not the write's own code.
TEST_F(WinHidDownload, ADeviceUnpluggedMidTransferIsReportedGone) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  Server in(L"in"), out(L"out");
  ASSERT_TRUE(in.ok() && out.ok());
  auto bus = std::make_shared<PipeBus>(in, out);
  platform::UseBus(bus);

  PipeDevice device;
  device.unplugAt = 50;  // the header and blocks 0-48 are answered
  std::thread deviceThread;
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{deviceThread};
  int32_t progress = -1;
  int result = -1;
  std::optional<CProtocol::Failure> failure;
  {
    CProtocolMQ84 protocol;
    ASSERT_EQ(protocol.Open(devices::kFamilyVendorId, 0x0023, PipeBus::kPath), 1);
    ASSERT_EQ(protocol.Reconnect(), 1);
    deviceThread = std::thread([&] { device.Serve(in, out, &bus->present); });
    ASSERT_EQ(protocol.StartReader(), 1);
    result = protocol.Download(image.data, image.size, &progress);
    failure = protocol.LastFailure();
    protocol.StopReader();
  }
  deviceThread.join();

  EXPECT_EQ(result, 0);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->block, 49);
  EXPECT_FALSE(failure->stopped);
  EXPECT_EQ(failure->systemCode, platform::error::kDeviceNotConnected);
}

}  // namespace
