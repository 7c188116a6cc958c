// A close() that waits in the kernel never holds another device's writes.
// Closing a hidraw node waits while any write of any process is in the
// kernel (up to usbhid's 5 s); here a TCP socket with unsent data, lingering
// on close() until its peer reads, stands in for such a node: its close()
// waits until the test lets it go.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "emulated_fixture.h"
#include "platform/error_codes.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/hidraw_write_lane.h"

namespace fs = std::filesystem;
using platform::linux_hid::CloseDescriptor;
using platform::linux_hid::HidrawBus;

namespace {

class LingeringSocket {
 public:
  LingeringSocket() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    peer_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    // Fill both buffers: the peer's window closes, and data stays unsent.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const char chunk[4096] = {};
    while (write(fd, chunk, sizeof chunk) > 0) {
    }
    fcntl(fd, F_SETFL, 0);
    const linger wait{1, 600};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
  }
  ~LingeringSocket() { Release(); }

  // The close has begun: the number is gone from the process's table (the
  // close itself then waits for the peer).
  bool CloseBegun() const { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }
  // The peer reads everything up to the end: the waiting close() returns.
  // True once it has seen the end, that is once the close was made.
  bool Release() {
    if (peer_ < 0) return released_;
    char buffer[65536];
    ssize_t n;
    while ((n = read(peer_, buffer, sizeof buffer)) > 0) {
    }
    released_ = n == 0;
    close(peer_);
    peer_ = -1;
    return released_;
  }

  int fd = -1;  // handed to CloseDescriptor by the test

 private:
  int peer_ = -1;
  bool released_ = false;
};

class WriteLaneClose : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnix-close-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "class");
    fs::create_directories(root_ / "dev");
  }
  void TearDown() override { fs::remove_all(root_); }

  HidrawBus Bus() const { return HidrawBus((root_ / "class").string(), (root_ / "dev").string()); }
  std::u16string Dev(const std::string& name) const {
    const std::string p = (root_ / "dev" / name).string();
    return std::u16string(p.begin(), p.end());
  }
  uintmax_t Size(const std::string& name) const { return fs::file_size(root_ / "dev" / name); }

  fs::path root_;
};

TEST_F(WriteLaneClose, AStalledCloseHoldsNoOtherDevicesWrites) {
  std::ofstream(root_ / "dev" / "hidraw2") << "";
  HidrawBus bus = Bus();
  uint32_t error = 0;
  auto other = bus.Open(Dev("hidraw2"), platform::HidBus::Access::kWrite, &error);
  ASSERT_TRUE(other);
  LingeringSocket stalled;
  // Closing may be handed on or made in place; either way on a thread of
  // the test's own, which it may hold.
  std::thread closing([&] { CloseDescriptor(stalled.fd); });
  ASSERT_TRUE(WaitUntil([&] { return stalled.CloseBegun(); }));

  uint8_t report[41] = {0x00, 0x28};
  other->Write(report, sizeof report, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return Size("hidraw2") == sizeof report; }))
      << "the other device's write waited for the stalled close";
  EXPECT_TRUE(stalled.Release()) << "the close was made";
  closing.join();
}

TEST_F(WriteLaneClose, AStalledDeferredCloseHoldsNoLaneThatLeavesTheKernel) {
  // A device whose write waits in the kernel (a full FIFO), so that closes
  // are deferred until it leaves.
  const fs::path fifo = root_ / "dev" / "hidraw5";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  const char chunk[512] = {};
  while (write(filler, chunk, sizeof chunk) > 0) {
  }
  while (write(filler, chunk, 1) > 0) {
  }
  HidrawBus bus = Bus();
  uint32_t error = 0;
  auto held = bus.Open(Dev("hidraw5"), platform::HidBus::Access::kWrite, &error);
  ASSERT_TRUE(held);
  uint8_t report[41] = {0x00, 0x28};
  ASSERT_EQ(held->Write(report, sizeof report, nullptr).status,
            platform::HidFile::WriteResult::Status::kQueued);

  LingeringSocket stalled;
  std::thread closing([&] { CloseDescriptor(stalled.fd); });
  // The write leaves the kernel; the deferred close then begins and waits.
  char buffer[4096];
  while (read(reader, buffer, sizeof buffer) > 0) {
  }
  ASSERT_TRUE(WaitUntil([&] { return stalled.CloseBegun(); }));
  while (read(reader, buffer, sizeof buffer) > 0) {
  }

  // The device whose write left the kernel writes on.
  held->Write(report, sizeof report, nullptr);
  size_t got = 0;
  EXPECT_TRUE(WaitUntil([&] {
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) got += static_cast<size_t>(n);
    return got >= sizeof report;
  })) << "its lane was closing another descriptor";
  EXPECT_TRUE(stalled.Release());
  closing.join();
  held.reset();
  close(filler);
  close(reader);
}

}  // namespace
