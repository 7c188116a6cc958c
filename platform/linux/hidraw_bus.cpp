#include "platform/linux/hidraw_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/linux/hid_plugging.h"
#include "platform/linux/hidraw_write_lane.h"
#include "platform/linux/node_lock.h"
#include "platform/linux/uevent.h"
#include "base/text.h"

namespace platform::linux_hid {
namespace {

constexpr std::string_view kNodePrefix = "hidraw";

// The number N of "hidrawN"; -1 for any other name.
long NodeNumber(std::string_view name) {
  if (name.substr(0, kNodePrefix.size()) != kNodePrefix) return -1;
  std::string_view digits = name.substr(kNodePrefix.size());
  if (digits.empty() || digits.size() > 9) return -1;
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool ReadSmallFile(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  out.clear();
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 64 * 1024) break;  // a uevent is a few hundred bytes
  }
  close(fd);
  return n >= 0;
}

// One open hidraw node, for reading or for writing. Reads poll the node
// together with the caller's wake event and this handle's own cancel event.
// Writes go through the handle's write lane (see hidraw_write_lane.h), whose
// waits end on the same cancel event.
class HidrawFile final : public HidFile {
 public:
  HidrawFile(int fd, int cancelFd, std::unique_ptr<WriteLane> lane)
      : fd_(fd), cancelFd_(cancelFd), lane_(std::move(lane)) {}
  ~HidrawFile() override {
    lane_.reset();  // the lane closes its own descriptor
    CloseDescriptor(fd_);
    close(cancelFd_);
  }

  WriteResult Write(const uint8_t* data, size_t length, Event* completion) override {
    if (!lane_) return WriteResult::Failed(error::kInvalidHandle);  // opened for reading
    const uint32_t code = lane_->Write(data, length, cancelFd_);
    if (code == error::kIoPending) return WriteResult::Queued();
    if (code != error::kSuccess) return WriteResult::Failed(code);
    if (completion) completion->Set();
    return WriteResult::Written();
  }

  // The descriptor is non-blocking. A read is tried first: in a request and
  // answer exchange the answer is often there already, and then the read
  // costs one system call instead of a poll and a read. Only when nothing is
  // there does it poll the node with the wake and cancel events.
  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred, Event& wake) override {
    *transferred = 0;
    if (capacity < 2) return ReadStatus::kFailed;
    bool tryRead = true;
    for (;;) {
      if (cancelled_.load(std::memory_order_acquire)) return ReadStatus::kFailed;
      if (tryRead) {
        // Nodes of devices that do not number their reports hand out the
        // report without an ID byte; keep the ID slot in front of it.
        const ssize_t got = read(fd_, buffer + 1, capacity - 1);
        if (got > 0) {
          buffer[0] = 0;
          *transferred = static_cast<size_t>(got) + 1;
          return ReadStatus::kCompleted;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          return ReadStatus::kFailed;  // EIO once the device is gone
        }
        if (errno == EINTR) continue;
      }
      pollfd fds[3] = {
          {cancelFd_, POLLIN, 0}, {fd_, POLLIN, 0}, {static_cast<int>(wake.native()), POLLIN, 0}};
      const int n = poll(fds, 3, -1);
      if (n < 0) {
        tryRead = false;
        if (errno == EINTR) continue;
        return ReadStatus::kFailed;
      }
      if (fds[0].revents != 0) return ReadStatus::kFailed;
      tryRead = (fds[1].revents & POLLIN) != 0;
      if (tryRead) continue;
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return ReadStatus::kFailed;
      if (fds[2].revents & POLLIN) return ReadStatus::kWoken;
    }
  }

  void Cancel() override {
    cancelled_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    ssize_t ignored = write(cancelFd_, &one, sizeof one);
    (void)ignored;
  }

 private:
  const int fd_;  // -1 for a handle opened for writing
  const int cancelFd_;
  std::atomic<bool> cancelled_{false};  // set by Cancel: reads end without a look
  std::unique_ptr<WriteLane> lane_;
};

}  // namespace

HidrawBus::HidrawBus(std::string sysClassRoot, std::string devRoot)
    : sysClassRoot_(std::move(sysClassRoot)), devRoot_(std::move(devRoot)) {}

HidBus::ListResult HidrawBus::ListInterfaces(std::vector<std::u16string>& paths) {
  paths.clear();
  DIR* dir = opendir(sysClassRoot_.c_str());
  if (dir == nullptr) return ListResult::kFailed;
  std::vector<std::pair<long, std::string>> nodes;
  while (dirent* entry = readdir(dir)) {
    const long n = NodeNumber(entry->d_name);
    if (n >= 0) nodes.emplace_back(n, entry->d_name);
  }
  closedir(dir);
  // Directory order is arbitrary; node numbers give a stable one.
  std::sort(nodes.begin(), nodes.end());
  for (const auto& node : nodes) paths.push_back(base::Utf8ToUtf16(devRoot_ + "/" + node.second));
  return ListResult::kListed;
}

bool HidrawBus::ReadUevent(const std::u16string& path, UeventIds& parsed) const {
  const std::string p = base::Utf16ToUtf8(path);
  const std::string prefix = devRoot_ + "/";
  if (p.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string name = p.substr(prefix.size());
  if (NodeNumber(name) < 0) return false;
  std::string text;
  if (!ReadSmallFile(sysClassRoot_ + "/" + name + "/device/uevent", text)) return false;
  return ParseHidUevent(text, parsed);
}

bool HidrawBus::QueryIds(const std::u16string& path, HidIds& ids) {
  UeventIds parsed;
  if (!ReadUevent(path, parsed)) return false;
  ids.vendorId = parsed.vendorId;
  ids.productId = parsed.productId;
  return true;
}

bool HidrawBus::QueryDevice(const std::u16string& path, HidIds& ids, HidIdentity& identity) {
  identity = HidIdentity{};
  UeventIds parsed;
  if (!ReadUevent(path, parsed)) return false;
  ids.vendorId = parsed.vendorId;
  ids.productId = parsed.productId;
  identity.serial = base::Utf8ToUtf16(parsed.uniq);
  identity.productName = base::Utf8ToUtf16(parsed.name);
  identity.location = base::Utf8ToUtf16(parsed.phys);
  identity.plugging = PluggingOfNode(sysClassRoot_, base::Utf16ToUtf8(path).substr(devRoot_.size() + 1),
                                     BootId());
  return true;
}

std::shared_ptr<HidFile> HidrawBus::Open(const std::u16string& path, Access access,
                                         uint32_t* error) {
  const std::string p = base::Utf16ToUtf8(path);
  // Opening a node whose last write is still in the kernel would wait for
  // that write to end, up to the kernel's output timeout; the device is not
  // taking reports, so say so at once.
  if (WriteStuck(p)) {
    if (error) *error = error::kTimeout;
    return nullptr;
  }
  const int flags = access == Access::kRead ? (O_RDONLY | O_NONBLOCK) : O_WRONLY;
  const int fd = open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrorFromErrno(errno);
    return nullptr;
  }
  const int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    if (error) *error = ErrorFromErrno(errno);
    CloseDescriptor(fd);
    return nullptr;
  }
  std::unique_ptr<WriteLane> lane;
  if (access == Access::kWrite) {
    lane = WriteLane::Start(fd, p, error);
    if (!lane) {
      close(cancelFd);
      return nullptr;
    }
  }
  if (error) *error = error::kSuccess;
  return std::make_shared<HidrawFile>(lane ? -1 : fd, cancelFd, std::move(lane));
}

std::unique_ptr<DeviceLock> HidrawBus::Lock(const std::u16string& path, uint32_t* error) {
  const std::string p = base::Utf16ToUtf8(path);
  // As for Open: the node's open would wait for a write held in the kernel.
  if (WriteStuck(p)) {
    if (error) *error = error::kTimeout;
    return nullptr;
  }
  return LockNode(p, error);
}

}  // namespace platform::linux_hid
