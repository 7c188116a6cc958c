/*
 * Wraps the POSIX calls behind the command line: standard descriptors, signals, output, terminal
 * queries, bounded file reads, error texts and a watch on /dev. InstallSignalHandlers stores the
 * one process-wide handler that OnSignal calls, and its settings shape how the blocking calls
 * further down end. DeviceWatch owns its inotify descriptor for life and falls back to plain
 * sleeping when it has none.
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

#include "platform/error_codes.h"
#include "system.h"

namespace sys {
namespace {

void (*g_handler)() = nullptr;

// Runs in signal context, so the handler may use only async-signal-safe calls. The interrupted
// code may be about to read errno, hence the save and restore.
extern "C" void OnSignal(int) {
  const int saved = errno;
  if (g_handler) g_handler();
  errno = saved;
}

// The nearest errno of a code of the core's vocabulary, for its text.
int ErrnoOf(uint32_t code) {
  namespace e = platform::error;
  switch (code) {
    case e::kInvalidFunction:
      return EINVAL;
    case e::kFileNotFound:
      return ENOENT;
    case e::kAccessDenied:
      return EACCES;
    case e::kInvalidHandle:
      return EBADF;
    case e::kNotEnoughMemory:
      return ENOMEM;
    case e::kInvalidParameter:
      return EINVAL;
    case e::kOperationAborted:
      return ECANCELED;
    case e::kIoDevice:
      return EIO;
    case e::kDeviceNotConnected:
      return ENODEV;
    case e::kTimeout:
      return ETIMEDOUT;
    default:
      return EIO;  // a general failure of the device
  }
}

}  // namespace

// Call this before other files are opened: one that landed on descriptor 1 or 2 would receive the
// program's output. Going upwards keeps the lower numbers taken.
void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is `fd` itself.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void InstallSignalHandlers(void (*handler)()) {
  // Set before the first sigaction, so that a signal arriving at once finds it.
  g_handler = handler;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // With no SA_RESTART in the flags, a blocking read, write or poll can end with EINTR.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  // A write to a closed pipe now fails with EPIPE, and WriteAll returns false, instead of the
  // process being killed.
  sigaction(SIGPIPE, &action, nullptr);
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only a part: of 10 bytes with 4 taken, the next round sends 6 from offset
    // 4.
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

int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// On failure `error` is set and `bytes` keeps its old content.
bool ReadBoundedFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes,
                     std::string& error) {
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
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if (st.st_size == 0) {
    error = path + ": the file is empty";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    error = path + ": " + std::to_string(st.st_size) + " bytes; the device takes at most " +
            std::to_string(maxSize);
    return false;
  }
  // One byte over the limit makes growth visible: with a limit of 100, reading 101 bytes proves
  // the file is too long.
  std::vector<uint8_t> data(maxSize + 1);
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > maxSize) {
    error = path + ": grew beyond " + std::to_string(maxSize) + " bytes while being read";
    return false;
  }
  // Catches a file that shrank, or grew within the limit, since fstat.
  if (got != static_cast<size_t>(st.st_size)) {
    error = path + ": changed while being read";
    return false;
  }
  data.resize(got);
  bytes = std::move(data);
  return true;
}

std::string SystemErrorText(uint32_t code) {
  const int err = ErrnoOf(code);
  return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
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

// True means only that something in /dev changed, not what. False can come before the timeout when
// a signal interrupts poll.
bool DeviceWatch::Wait(uint32_t timeoutMs) {
  if (fd_ < 0) {
    usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(timeoutMs));
  if (n <= 0) return false;
  char buffer[4096];
  // Empties the queue, or the next poll would return at once for old events. The descriptor is
  // non-blocking, so the last read fails instead of waiting.
  while (read(fd_, buffer, sizeof buffer) > 0) {
  }
  return true;
}

}  // namespace sys
