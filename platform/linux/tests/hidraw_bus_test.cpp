// The Linux back end against small fixture trees standing in for sysfs and
// /dev: enumeration order, uevent parsing, and the read/write path on files
// and FIFOs (a real kernel device is tested in the VM stage).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/upgrade_run.h"
#include "app/run_observer.h"
#include "devices/family.h"
#include "emulated_fixture.h"
#include "platform/backend_select.h"
#include "platform/error_codes.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/hidraw_write_lane.h"
#include "platform/linux/uevent.h"
#include "platform/thread.h"
#include "protocol/protocol_mq84.h"

namespace fs = std::filesystem;
using platform::linux_hid::HidrawBus;
using platform::linux_hid::ParseHidUevent;
using platform::linux_hid::UeventIds;

namespace {

using WriteStatus = platform::HidFile::WriteResult::Status;

TEST(Uevent, ParsesHidIdAndRefusesMalformedLines) {
  UeventIds ids;
  ASSERT_TRUE(ParseHidUevent(
      "DRIVER=hid-generic\nHID_ID=0003:00001209:00000023\nHID_NAME=Tarnix\nHID_UNIQ=\n", ids));
  EXPECT_EQ(ids.bus, 3u);
  EXPECT_EQ(ids.vendorId, 0x1209);
  EXPECT_EQ(ids.productId, 0x23);
  ASSERT_TRUE(ParseHidUevent("HID_ID=0005:0000ABCD:0000ef01", ids));
  EXPECT_EQ(ids.productId, 0xEF01);
  const char* bad[] = {"",
                       "HID_NAME=x\n",
                       "HID_ID=0003:00001209\n",
                       "HID_ID=0003:00011209:00000023\n",
                       "HID_ID=0003:0000120G:00000023\n",
                       "HID_ID=0003::00000023\n",
                       "XHID_ID=0003:00001209:00000023\n"};
  for (const char* text : bad) EXPECT_FALSE(ParseHidUevent(text, ids)) << text;
}

TEST(Uevent, ReadsIdentityAndDropsControlCharacters) {
  UeventIds ids;
  ASSERT_TRUE(
      ParseHidUevent("HID_ID=0003:00001209:00000023\nHID_NAME=Tarnix \x01"
                     "Bench\r\n"
                     "HID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=SN42\n",
                     ids));
  EXPECT_EQ(ids.name, "Tarnix Bench");
  EXPECT_EQ(ids.phys, "usb-0000:00:14.0-1/input0");
  EXPECT_EQ(ids.uniq, "SN42");
  UeventIds empty;
  ASSERT_TRUE(ParseHidUevent("HID_ID=0003:00001209:00000023\nHID_UNIQ=\n", empty));
  EXPECT_EQ(empty.uniq, "");
  EXPECT_EQ(empty.name, "") << "absent stays empty";
  UeventIds longName;
  ASSERT_TRUE(
      ParseHidUevent("HID_NAME=" + std::string(300, 'n') + "\nHID_ID=0003:1:2\n", longName));
  EXPECT_EQ(longName.name.size(), 128u);
}

class HidrawFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnix-hidraw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "class");
    fs::create_directories(root_ / "dev");
  }
  void TearDown() override { fs::remove_all(root_); }

  void AddNode(const std::string& name, const std::string& uevent) {
    fs::create_directories(root_ / "class" / name / "device");
    std::ofstream(root_ / "class" / name / "device" / "uevent") << uevent;
  }
  HidrawBus Bus() const { return HidrawBus((root_ / "class").string(), (root_ / "dev").string()); }
  std::u16string Dev(const std::string& name) const {
    const std::string p = (root_ / "dev" / name).string();
    return std::u16string(p.begin(), p.end());
  }

  fs::path root_;
};

TEST_F(HidrawFixture, IdentityComesFromTheSameUeventAsTheIds) {
  AddNode("hidraw3",
          "HID_ID=0003:00001209:00000023\nHID_NAME=Tarnix Bench\nHID_PHYS=usb-0000:00:14.0-2/"
          "input1\nHID_UNIQ=A7\n");
  AddNode("hidraw4", "HID_ID=0003:00001209:00000023\n");
  HidrawBus bus = Bus();
  platform::HidIds ids;
  platform::HidIdentity identity;
  ASSERT_TRUE(bus.QueryDevice(Dev("hidraw3"), ids, identity));
  EXPECT_EQ(ids.productId, 0x23);
  EXPECT_EQ(identity.serial, u"A7");
  EXPECT_EQ(identity.productName, u"Tarnix Bench");
  EXPECT_EQ(identity.location, u"usb-0000:00:14.0-2/input1");
  ASSERT_TRUE(bus.QueryDevice(Dev("hidraw4"), ids, identity));
  EXPECT_TRUE(identity.serial.empty() && identity.productName.empty() && identity.location.empty());
  EXPECT_FALSE(bus.QueryDevice(Dev("hidraw9"), ids, identity));
}

TEST_F(HidrawFixture, ListsNodesInNumberOrderAndReadsIdsWithoutOpening) {
  AddNode("hidraw10", "HID_ID=0003:00001209:00000031\n");
  AddNode("hidraw2", "HID_ID=0003:00001209:00000023\n");
  AddNode("hidraw0", "HID_NAME=no id line\n");
  fs::create_directories(root_ / "class" / "not-a-node");
  HidrawBus bus = Bus();
  std::vector<std::u16string> paths;
  ASSERT_EQ(bus.ListInterfaces(paths), platform::HidBus::ListResult::kListed);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], Dev("hidraw0"));
  EXPECT_EQ(paths[1], Dev("hidraw2"));
  EXPECT_EQ(paths[2], Dev("hidraw10"));

  platform::HidIds ids;
  EXPECT_FALSE(bus.QueryIds(paths[0], ids)) << "no HID_ID";
  ASSERT_TRUE(bus.QueryIds(paths[2], ids)) << "no /dev node is needed for the query";
  EXPECT_EQ(ids.productId, 0x31);
  EXPECT_FALSE(bus.QueryIds(u"/elsewhere/hidraw2", ids));

  HidrawBus missing("/nonexistent/class", "/dev");
  EXPECT_EQ(missing.ListInterfaces(paths), platform::HidBus::ListResult::kFailed);
}

TEST_F(HidrawFixture, WriteSendsTheBufferAsItIsAndOpenReportsErrors) {
  HidrawBus bus = Bus();
  uint32_t error = 0;
  EXPECT_FALSE(bus.Open(Dev("hidraw7"), platform::HidBus::Access::kWrite, &error));
  EXPECT_EQ(error, platform::error::kFileNotFound);

  std::ofstream(root_ / "dev" / "hidraw1").close();
  auto file = bus.Open(Dev("hidraw1"), platform::HidBus::Access::kWrite, &error);
  ASSERT_TRUE(file);
  uint8_t report[41] = {0x00, 0x28, 0x01};
  // A write returns written, or queued when the lane's thread has not
  // finished it within the lane's wait (a loaded machine): its bytes then
  // arrive a little later. They arrive whole either way.
  const fs::path node = root_ / "dev" / "hidraw1";
  const auto arrived = [&](uintmax_t size) {
    for (int i = 0; i < 5000 && fs::file_size(node) < size; ++i) platform::SleepMs(2);
    return fs::file_size(node) == size;
  };
  auto done = platform::Event::Create(platform::Event::Mode::kManualReset);
  const auto first = file->Write(report, 41, done.get()).status;
  ASSERT_NE(first, WriteStatus::kFailed);
  if (first == WriteStatus::kWritten) {
    EXPECT_EQ(done->Wait(0), platform::WaitResult::kSignalled) << "written says so at once";
  }
  EXPECT_TRUE(arrived(41));

  // Writes in quick succession (the direct path) and after a pause (the
  // lane's thread) arrive whole and in order.
  for (int i = 0; i < 6; ++i) {
    if (i == 3) platform::SleepMs(platform::linux_hid::kDirectWindowMs + 20);
    report[2] = static_cast<uint8_t>(i);
    EXPECT_NE(file->Write(report, 41, nullptr).status, WriteStatus::kFailed) << i;
    EXPECT_TRUE(arrived((i + 2) * 41u)) << i;
  }
  std::ifstream written(root_ / "dev" / "hidraw1", std::ios::binary);
  std::vector<char> bytes(7 * 41);
  written.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[(i + 1) * 41 + 2], i);

  if (geteuid() != 0) {
    chmod((root_ / "dev" / "hidraw1").c_str(), 0);
    EXPECT_FALSE(bus.Open(Dev("hidraw1"), platform::HidBus::Access::kWrite, &error));
    EXPECT_EQ(error, platform::error::kAccessDenied);
  }
}

TEST_F(HidrawFixture, ReadPutsTheReportBehindAnIdByteAndEndsOnWakeOrCancel) {
  const fs::path fifo = root_ / "dev" / "hidraw3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HidrawBus bus = Bus();
  uint32_t error = 0;
  auto file = bus.Open(Dev("hidraw3"), platform::HidBus::Access::kRead, &error);
  ASSERT_TRUE(file);
  const int feeder = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(feeder, 0);

  uint8_t report[40] = {0x27, 0, 0, 0xFF};
  ASSERT_EQ(write(feeder, report, 40), 40);
  uint8_t buffer[41];
  size_t got = 0;
  auto wake = platform::Event::Create(platform::Event::Mode::kManualReset);
  ASSERT_EQ(file->Read(buffer, 41, &got, *wake), platform::HidFile::ReadStatus::kCompleted);
  EXPECT_EQ(got, 41u);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0x27);
  EXPECT_EQ(buffer[4], 0xFF);

  wake->Set();
  EXPECT_EQ(file->Read(buffer, 41, &got, *wake), platform::HidFile::ReadStatus::kWoken);
  wake->Reset();

  auto reader = platform::Thread::Start([&] {
    size_t n;
    return static_cast<uint32_t>(file->Read(buffer, 41, &n, *wake));
  });
  file->Cancel();
  ASSERT_EQ(reader->Wait(platform::kInfinite), platform::WaitResult::kSignalled);
  EXPECT_EQ(reader->exitCode(), static_cast<uint32_t>(platform::HidFile::ReadStatus::kFailed));
  close(feeder);
}

// The lock of a node is flock() on a descriptor of its own: two descriptors
// refuse each other, within one process as between two; a lock let go can
// be taken again at once, though its descriptor closes later.
TEST_F(HidrawFixture, ANodesLockRefusesEveryOtherHolderUntilLetGo) {
  const fs::path node = root_ / "dev" / "hidraw3";
  std::ofstream(node) << "";
  HidrawBus bus = Bus();
  uint32_t error = 0;
  auto lock = bus.Lock(Dev("hidraw3"), &error);
  ASSERT_TRUE(lock);
  EXPECT_EQ(error, platform::error::kSuccess);
  EXPECT_FALSE(bus.Lock(Dev("hidraw3"), &error)) << "a second descriptor of this process";
  EXPECT_EQ(error, platform::error::kBusy);
  auto file = bus.Open(Dev("hidraw3"), platform::HidBus::Access::kWrite, &error);
  EXPECT_TRUE(file) << "the lock's holder opens its channel as usual";
  file.reset();
  lock.reset();
  lock = bus.Lock(Dev("hidraw3"), &error);
  EXPECT_TRUE(lock) << "let go at once";
  lock.reset();

  // Another process's run holds it (the child takes it as a run does).
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
    const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    char c;
    _exit(read(release[0], &c, 1) == 1 ? 0 : 1);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  EXPECT_FALSE(bus.Lock(Dev("hidraw3"), &error)) << "held by another process";
  EXPECT_EQ(error, platform::error::kBusy);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(bus.Lock(Dev("hidraw3"), &error)) << "free once that process has ended";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  EXPECT_FALSE(bus.Lock(Dev("hidraw9"), &error));
  EXPECT_EQ(error, platform::error::kFileNotFound);
}

// A FIFO whose buffer is full stands in for a device that stops taking
// reports: a write to it waits in the kernel as a USB write to a stalled OUT
// endpoint does (there with a 5 s limit, here with none).
class StalledNode {
 public:
  explicit StalledNode(const fs::path& path) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    filler_ = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(reader_, 0);
    EXPECT_GE(filler_, 0);
    const uint8_t chunk[512] = {};
    while (write(filler_, chunk, sizeof chunk) > 0) {
    }
    // Whatever room is left is smaller than a report only when the last
    // chunk failed for lack of room; top it up byte by byte.
    while (write(filler_, chunk, 1) > 0) {
    }
  }
  ~StalledNode() {
    if (filler_ >= 0) close(filler_);
    if (reader_ >= 0) close(reader_);
  }
  // Empties the buffer: a write waiting in the kernel returns.
  void Drain() {
    uint8_t buf[4096];
    while (read(reader_, buf, sizeof buf) > 0) {
    }
  }
  // True once no descriptor writes to the FIFO any more (all closed); a
  // write let go by the drain closes its descriptor on its own thread, so
  // look again for a while.
  bool WritersGone() {
    if (filler_ >= 0) close(filler_);
    filler_ = -1;
    for (int i = 0; i < 1000; ++i) {
      Drain();
      uint8_t b;
      if (read(reader_, &b, 1) == 0) return true;
      platform::SleepMs(10);
    }
    return false;
  }

 private:
  fs::path path_;
  int reader_ = -1;
  int filler_ = -1;
};

TEST_F(HidrawFixture, AStalledWriteIsPendingThenRefusesTheNextAndNeverHoldsTheCaller) {
  StalledNode node(root_ / "dev" / "hidraw4");
  HidrawBus bus = Bus();
  uint32_t error = 0;
  auto file = bus.Open(Dev("hidraw4"), platform::HidBus::Access::kWrite, &error);
  ASSERT_TRUE(file);
  uint8_t report[41] = {0x00, 0x28};
  auto done = platform::Event::Create(platform::Event::Mode::kManualReset);
  EXPECT_EQ(file->Write(report, 41, done.get()).status, WriteStatus::kQueued);
  EXPECT_EQ(done->Wait(0), platform::WaitResult::kTimeout) << "set only for a finished write";
  // The first write is still in the kernel: the next one writes nothing.
  EXPECT_EQ(file->Write(report, 41, done.get()).code, platform::error::kTimeout);
  // Once it has been in the kernel longer than the drain bound (counted from
  // when the lane's thread made it, which a loaded machine may delay),
  // opening the node again would wait for it.
  const std::string nodePath = (root_ / "dev" / "hidraw4").string();
  ASSERT_TRUE(WaitUntil([&] { return platform::linux_hid::WriteStuck(nodePath); }));
  EXPECT_FALSE(bus.Open(Dev("hidraw4"), platform::HidBus::Access::kWrite, &error));
  EXPECT_EQ(error, platform::error::kTimeout);
  // A cancelled handle stops waiting at once.
  file->Cancel();
  EXPECT_EQ(file->Write(report, 41, done.get()).code, platform::error::kOperationAborted);
  // Closing it does not wait for the write either; the lane closes the
  // descriptor once the kernel lets the write go.
  file.reset();
  EXPECT_TRUE(node.WritersGone());
}

TEST_F(HidrawFixture, AReadHandleClosedDuringAStalledWriteClosesWhenTheWriteEnds) {
  StalledNode stalled(root_ / "dev" / "hidraw5");
  const fs::path fifo = root_ / "dev" / "hidraw6";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HidrawBus bus = Bus();
  uint32_t error = 0;
  auto writer = bus.Open(Dev("hidraw5"), platform::HidBus::Access::kWrite, &error);
  auto reader = bus.Open(Dev("hidraw6"), platform::HidBus::Access::kRead, &error);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(reader);
  const int feeder = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(feeder, 0);
  uint8_t report[41] = {0x00, 0x26};
  ASSERT_EQ(writer->Write(report, 41, nullptr).status, WriteStatus::kQueued);
  auto readerGone = [&] {
    pollfd p{feeder, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
  };
  reader.reset();
  EXPECT_FALSE(readerGone()) << "closed while a write is in the kernel";
  stalled.Drain();  // the write returns; the lane thread closes what waited
  for (int i = 0; i < 500 && !readerGone(); ++i) platform::SleepMs(10);
  EXPECT_TRUE(readerGone());
  close(feeder);
}

// A download whose writes stall ends, by a stop request or by its own
// attempts running out, because the worker waits for a write only within the
// lane's bounds; with a plain blocking write it would never return here.
TEST_F(HidrawFixture, ADownloadWhoseWritesStallEndsAndReleasesItsDescriptors) {
  AddNode("hidraw7", "HID_ID=0003:00001209:00000023\n");
  StalledNode node(root_ / "dev" / "hidraw7");
  auto bus = std::make_shared<HidrawBus>((root_ / "class").string(), (root_ / "dev").string());
  platform::UseBus(bus);
  {
    CProtocolMQ84 protocol;
    ASSERT_EQ(protocol.Open(0x1209, 0x23, Dev("hidraw7").c_str()), 1);
    ASSERT_EQ(protocol.Reconnect(), 1);
    ASSERT_EQ(protocol.StartReader(), 1);
    std::vector<uint8_t> image(32 * 100, 0x5A);
    int32_t progress = 0;
    auto worker = platform::Thread::Start([&] {
      return static_cast<uint32_t>(
          protocol.Download(image.data(), static_cast<int32_t>(image.size()), &progress));
    });
    ASSERT_TRUE(worker);
    platform::SleepMs(300);
    protocol.RequestStop();
    // A hang guard, not a timing check: without a bound on the write the
    // worker would never return from a FIFO that nobody reads.
    ASSERT_EQ(worker->Wait(60000), platform::WaitResult::kSignalled);
    EXPECT_EQ(worker->exitCode(), 0u);
    protocol.StopReader();
    protocol.channel().Close();
  }
  platform::UseBus(platform::MakeNativeBus());
  EXPECT_TRUE(node.WritersGone());
}

// The window's close box during a run whose writes stall: Shutdown stops the
// worker within the lane's bounds and closes the connection without waiting
// for the device.
class SilentView final : public RunObserver, public RunThread {
 public:
  void Progress(int, int) override {}
  void Finished(const RunOutcome&) override {}
  void StartTicks(uint32_t, std::function<void()>) override {}
  void StopTicks() override {}
  void Post(std::function<void()>) override {}
};

TEST_F(HidrawFixture, ClosingTheWindowDuringAStalledWriteEndsTheRun) {
  char uevent[64];
  std::snprintf(uevent, sizeof uevent, "HID_ID=0003:0000%04X:00000023\n",
                static_cast<unsigned>(devices::kFamilyVendorId));
  AddNode("hidraw8", uevent);
  StalledNode node(root_ / "dev" / "hidraw8");
  platform::UseBus(
      std::make_shared<HidrawBus>((root_ / "class").string(), (root_ / "dev").string()));
  {
    SilentView view;
    UpgradeRun run(view, view);
    run.OnUpgrade();
    ASSERT_NE(run.deviceManager().CurrentProtocol(), nullptr);
    platform::SleepMs(100);  // the worker waits on its first, stalled write
    run.Shutdown();          // a plain blocking write would never return here
    EXPECT_EQ(run.deviceManager().CurrentProtocol(), nullptr);
  }
  platform::UseBus(platform::MakeNativeBus());
  EXPECT_TRUE(node.WritersGone());
}

}  // namespace
