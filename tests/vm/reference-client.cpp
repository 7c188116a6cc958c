// reference-client: the upgrade exchange done the simplest way, for the VM
// stage's speed comparison. One thread, no reader thread, no events: find the
// device under /sys/class/hidraw, open its node, then for the header and each
// block a blocking write() and a blocking read() of the answer. It checks each
// answer as the tool does (command code + 1, echoed block index, status 0xFF,
// checksum) and gives up on the first bad one; it has no time-outs and no
// resends, so it is only fit for a clean device.
//
// Build (from the source root): g++ -std=c++20 -O2 -static -I. -o reference-client
//   tests/vm/reference-client.cpp protocol/report.cpp
//
//   reference-client [--reader-thread | --reader-poll] VVVV:PPPP NODE IMAGE
//       upgrades the device VVVV:PPPP at NODE with IMAGE; prints
//       "reference transfer_s=S reports=N" (first request to last answer).
//       With --reader-thread the answers are read by a second thread, which
//       copies each into a slot under a mutex and wakes the writing thread
//       through a futex: the least a design with a reader thread can do, so
//       its time against the plain one is what that design costs here.
//       --reader-poll is that design as the tool must have it: the reader
//       can be stopped in its read (the node is non-blocking, and a read
//       that finds nothing polls the node with a cancel and a wake eventfd),
//       and each wait for an answer has a time-out (100 ms). Its time
//       against --reader-thread is what those two cost.
//   reference-client measure COMMAND [ARG...]
//       runs COMMAND and prints, on stderr, "measure wall_s=S user_s=S sys_s=S
//       voluntary_switches=N involuntary_switches=N max_rss_kb=N rc=N": the
//       whole process from fork to exit, all its threads summed
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/protocol_mq84.h"
#include "protocol/report.h"

namespace {

constexpr int kReport = kReportLength;
constexpr int kPayload = CProtocolMQ84::kBlockSize;
constexpr uint8_t kHeader = CProtocolMQ84::kHeaderCommand;
constexpr uint8_t kData = CProtocolMQ84::kDataCommand;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

uint8_t Checksum(const uint8_t* r) { return ReportChecksum(r, kChecksumIndex); }

// Discovery as the tool does it: the node must be a hidraw device whose
// uevent names these IDs.
bool Matches(const char* name, const std::string& id) {
  const std::string path = std::string("/sys/class/hidraw/") + name + "/device/uevent";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (fgets(line, sizeof line, f)) {
    // HID_ID=0003:0000VVVV:0000PPPP
    if (strncmp(line, "HID_ID=", 7) == 0 && strlen(line) >= 29) {
      std::string ids = std::string(line + 16, 4) + ":" + std::string(line + 25, 4);
      for (char& c : ids) c = char(tolower(c));
      found = ids == id;
    }
  }
  fclose(f);
  return found;
}

bool Find(const std::string& id, const char* node) {
  DIR* dir = opendir("/sys/class/hidraw");
  if (!dir) return false;
  const char* base = strrchr(node, '/');
  base = base ? base + 1 : node;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, base) == 0 && Matches(e->d_name, id)) found = true;
  }
  closedir(dir);
  return found;
}

// Where the answers come from: the writing thread's own blocking read, or a
// reader thread that hands them over.
enum class Reader { kNone, kBlocking, kStoppable };

class Answers {
 public:
  Answers(int fd, Reader reader, long count) : fd_(fd), stoppable_(reader == Reader::kStoppable) {
    if (stoppable_) {
      cancel_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    if (reader != Reader::kNone) reader_ = std::thread([this, count] { ReadAll(count); });
  }
  ~Answers() {
    if (reader_.joinable()) reader_.join();
    if (cancel_ >= 0) close(cancel_);
    if (wake_ >= 0) close(wake_);
  }
  ssize_t Next(uint8_t* in, size_t capacity) {
    if (!reader_.joinable()) return read(fd_, in, capacity);
    uint32_t seen;
    while ((seen = delivered_.load(std::memory_order_acquire)) == taken_) {
      // The stoppable design also bounds each wait for an answer (100 ms).
      timespec bound = {0, 100 * 1000 * 1000};
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&delivered_), FUTEX_WAIT_PRIVATE, seen,
              stoppable_ ? &bound : nullptr, nullptr, 0);
    }
    ++taken_;
    std::lock_guard<std::mutex> lock(mutex_);
    memcpy(in, slot_, capacity < sizeof slot_ ? capacity : sizeof slot_);
    return length_;
  }

 private:
  // The tool's read: try the non-blocking node first, and only when nothing
  // is there poll it together with the cancel and wake events.
  ssize_t StoppableRead(uint8_t* buffer, size_t capacity) {
    for (;;) {
      const ssize_t got = read(fd_, buffer, capacity);
      if (got >= 0 || errno != EAGAIN) return got;
      pollfd fds[3] = {{cancel_, POLLIN, 0}, {fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0 && errno != EINTR) return -1;
      if (fds[0].revents != 0 || fds[2].revents != 0) return -1;
    }
  }

  void ReadAll(long count) {
    for (long i = 0; i < count; ++i) {
      uint8_t buffer[64];
      const ssize_t got =
          stoppable_ ? StoppableRead(buffer, sizeof buffer) : read(fd_, buffer, sizeof buffer);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        memcpy(slot_, buffer, sizeof slot_);
        length_ = got;
      }
      delivered_.fetch_add(1, std::memory_order_release);
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&delivered_), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
      if (got <= 0) return;
    }
  }

  const int fd_;
  const bool stoppable_;
  int cancel_ = -1;
  int wake_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  uint8_t slot_[64] = {};
  ssize_t length_ = 0;
  std::atomic<uint32_t> delivered_{0};
  uint32_t taken_ = 0;  // the writing thread's own
};

int Upgrade(const char* id, const char* node, const char* imagePath, Reader reader) {
  static uint8_t image[65536];
  FILE* f = fopen(imagePath, "rb");
  if (!f) {
    perror(imagePath);
    return 1;
  }
  const size_t size = fread(image, 1, sizeof image, f);
  fclose(f);
  std::string wanted = id;
  for (char& c : wanted) c = char(tolower(c));
  if (size == 0 || !Find(wanted, node)) {
    fprintf(stderr, "reference-client: no device %s at %s (or an empty image)\n", id, node);
    return 1;
  }
  const int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror(node);
    return 1;
  }
  const long blocks = long((size + kPayload - 1) / kPayload);
  const double start = Now();
  Answers answers(fd, reader, blocks + 1);
  for (long i = -1; i < blocks; ++i) {
    uint8_t out[1 + kReport] = {};  // report ID 0, then the report
    uint8_t* r = out + 1;
    if (i < 0) {
      r[0] = kHeader;
      r[6] = uint8_t(blocks >> 8);
      r[7] = uint8_t(blocks);
      r[8] = uint8_t(size >> 8);
      r[9] = uint8_t(size);
    } else {
      r[0] = kData;
      r[1] = uint8_t(i >> 8);
      r[2] = uint8_t(i);
      const size_t offset = size_t(i) * kPayload;
      const size_t n = size - offset < size_t(kPayload) ? size - offset : size_t(kPayload);
      memcpy(r + 4, image + offset, n);
    }
    r[kChecksumIndex] = Checksum(r);
    if (write(fd, out, sizeof out) != ssize_t(sizeof out)) {
      perror("write");
      _exit(1);
    }
    uint8_t in[64];
    const ssize_t got = answers.Next(in, sizeof in);
    if (got != kReport || in[0] != uint8_t(r[0] + 1) || in[kStatusIndex] != kStatusAccepted ||
        in[kChecksumIndex] != Checksum(in) || (i >= 0 && (in[1] != r[1] || in[2] != r[2]))) {
      fprintf(stderr, "reference-client: bad answer to report %ld\n", i + 2);
      _exit(1);  // a reader thread may still wait for answers that never come
    }
  }
  const double seconds = Now() - start;
  printf("reference transfer_s=%.6f reports=%ld\n", seconds, blocks + 1);
  return 0;
}

int Measure(char** argv) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  const double wall = Now() - start;
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  fprintf(stderr,
          "measure wall_s=%.6f user_s=%.6f sys_s=%.6f voluntary_switches=%ld "
          "involuntary_switches=%ld max_rss_kb=%ld rc=%d\n",
          wall, secs(usage.ru_utime), secs(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw,
          usage.ru_maxrss, rc);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "measure") == 0) return Measure(argv + 2);
  if (argc == 4) return Upgrade(argv[1], argv[2], argv[3], Reader::kNone);
  if (argc == 5 && strcmp(argv[1], "--reader-thread") == 0) {
    return Upgrade(argv[2], argv[3], argv[4], Reader::kBlocking);
  }
  if (argc == 5 && strcmp(argv[1], "--reader-poll") == 0) {
    return Upgrade(argv[2], argv[3], argv[4], Reader::kStoppable);
  }
  fprintf(stderr,
          "usage: reference-client [--reader-thread | --reader-poll] VVVV:PPPP NODE IMAGE\n"
          "       reference-client measure COMMAND [ARG...]\n");
  return 64;
}
