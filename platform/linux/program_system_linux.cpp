/*
 * Covers a program's dealings with the POSIX system: standard descriptors, signals, terminal
 * queries, file opening and a watch on /dev. Descriptors 0 to 2 have to be checked before other
 * files are opened, or one of those could land on a free standard number. Signals reach the
 * program through one global pointer. Files are opened non-blocking, and a failed open is reported
 * as the path plus the system's reason.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bounded_file.h"
#include "platform/program_system.h"

namespace sys {
namespace {

void (*g_handler)() = nullptr;

extern "C" void OnSignal(int) {
  // The signal may land between a failed call and its errno check, so the interrupted code must
  // find errno unchanged.
  const int saved = errno;
  if (g_handler) g_handler();
  errno = saved;
}

}  // namespace

// Returns a bit for each descriptor found closed: 0 and 2 closed give 1 | 4 = 5. Going upwards
// matters, because the lower numbers are then already taken when `fd` is opened.
unsigned EnsureStandardDescriptors() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free number is taken, which is `fd` itself.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
  return closed;
}

void InstallSignalHandlers(void (*handler)()) {
  // Set before sigaction(), so that the first signal already finds it. The handler must keep to
  // async-signal-safe calls.
  g_handler = handler;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // With no SA_RESTART in the zeroed flags, a blocking read or write can return EINTR, which the
  // loops here retry.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write moves on: of 10 bytes with 4 taken, the next call gets the last 6.
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool IsCapableTerminal(int fd) {
  if (isatty(fd) == 0) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool SameTerminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (isatty(a) == 0 || isatty(b) == 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool ReadBoundedFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes,
                     std::string& error, bool& unreadable) {
  // Set ahead of the open, so that a failed open also counts as unreadable.
  unreadable = true;
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  OpenFileAccess access;
  access.stat = [fd](bool& regular, uint64_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    regular = S_ISREG(st.st_mode);
    size = static_cast<uint64_t>(st.st_size);
    return true;
  };
  access.read = [fd](uint8_t* into, size_t capacity) -> long long {
    for (;;) {
      const ssize_t n = read(fd, into, capacity);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  return ReadCheckedFile(path, maxSize, access, bytes, error, unreadable);
}

std::FILE* OpenForWriting(const std::string& path, std::string& error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Opened without waiting; written with waits, on the recorder's own thread.
  const int flags = fcntl(fd, F_GETFL);
  // Left non-blocking, a full pipe would fail the stream's writes with EAGAIN.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    close(fd);
  }
  return file;
}

DeviceWatch::DeviceWatch() {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // A node appears (IN_CREATE) and udev then sets its owner and mode
  // (IN_ATTRIB), after which it can be opened.
  if (inotify_add_watch(fd_, "/dev", IN_CREATE | IN_ATTRIB | IN_DELETE) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

DeviceWatch::~DeviceWatch() {
  if (fd_ >= 0) close(fd_);
}

bool DeviceWatch::Wait(uint32_t timeoutMs) {
  if (fd_ < 0) {
    // Without inotify the full timeout still passes, so a caller that loops on this does not spin.
    usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(timeoutMs));
  if (n <= 0) return false;
  char buffer[4096];
  // Drains the queue until the non-blocking read fails; leftover events would end the next wait at
  // once.
  while (read(fd_, buffer, sizeof buffer) > 0) {
  }
  return true;
}

}  // namespace sys
