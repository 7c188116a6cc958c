#include "platform/linux/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_codes.h"
#include "platform/linux/errno_code.h"
#include "platform/linux/hidraw_write_lane.h"

namespace platform::linux_hid {
namespace {

class NodeLock final : public DeviceLock {
 public:
  explicit NodeLock(int fd) : fd_(fd) {}
  ~NodeLock() override {
    // Let go at once, so that the next run can take it even before the
    // descriptor itself is closed (which may have to wait for a write of
    // another device to leave the kernel; see hidraw_write_lane.h).
    flock(fd_, LOCK_UN);
    CloseDescriptor(fd_);
  }
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<DeviceLock> LockNode(const std::string& path, uint32_t* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = ErrorFromErrno(errno);
    return nullptr;
  }
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno;
    CloseDescriptor(fd);
    if (error) *error = err == EWOULDBLOCK ? error::kBusy : ErrorFromErrno(err);
    return nullptr;
  }
  if (error) *error = error::kSuccess;
  return std::make_unique<NodeLock>(fd);
}

}  // namespace platform::linux_hid
