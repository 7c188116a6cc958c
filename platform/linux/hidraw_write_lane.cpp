#include "platform/linux/hidraw_write_lane.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/linux/hidraw_bus.h"

namespace platform::linux_hid {
namespace {

// The writes of this process that are in the kernel now, and the descriptors
// waiting to be closed until none is. Made once and never destroyed: a lane
// thread may still leave the kernel while the process runs its exit handlers.
//
// Descriptors are closed by a thread of their own, never under `lock` and
// never on a lane's thread: a close() can itself wait in the kernel (for a
// write of another process, up to its 5 s), and no lane may wait for it, nor
// any device's writes for another device's close.
struct KernelWrites {
  std::mutex lock;
  struct Entry {
    const void* lane;
    const std::string* path;  // the lane's own, which outlives its write
    uint64_t sinceMs;
  };
  std::vector<Entry> active;
  std::vector<int> deferred;
  std::condition_variable closable;  // deferred descriptors and no write in the kernel
  bool closerStarted = false;
  bool closerFailed = false;  // no thread could be had: closes are made in place

  // Closes deferred descriptors whenever no write is in the kernel.
  void CloseLoop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      closable.wait(hold, [&] { return !deferred.empty() && active.empty(); });
      std::vector<int> batch;
      batch.swap(deferred);
      hold.unlock();
      for (int fd : batch) close(fd);
      hold.lock();
    }
  }
};

KernelWrites& Writes() {
  static KernelWrites* const writes = new KernelWrites;
  return *writes;
}

// With `w.lock` held: the closing thread is there (started on first need);
// false when none could be started.
bool CloserRunning(KernelWrites& w) {
  if (!w.closerStarted && !w.closerFailed) {
    try {
      // Detached: it lives as long as the process, as the table does.
      std::thread([&w] { w.CloseLoop(); }).detach();
      w.closerStarted = true;
    } catch (const std::system_error&) {
      w.closerFailed = true;
    }
  }
  return w.closerStarted;
}

// `nowMs`: the caller's reading of the clock just before.
void EnterKernel(const void* lane, const std::string& path, uint64_t nowMs) {
  KernelWrites& w = Writes();
  std::lock_guard<std::mutex> hold(w.lock);
  w.active.push_back({lane, &path, nowMs});
}

void LeaveKernel(const void* lane) {
  KernelWrites& w = Writes();
  std::vector<int> toClose;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    for (auto it = w.active.begin(); it != w.active.end(); ++it) {
      if (it->lane == lane) {
        w.active.erase(it);
        break;
      }
    }
    if (w.active.empty() && !w.deferred.empty()) {
      if (w.closerStarted) {
        w.closable.notify_one();
      } else {
        toClose.swap(w.deferred);  // no closing thread could be had
      }
    }
  }
  for (int fd : toClose) close(fd);
}

// Waits until `doneFd` or `cancelFd` is readable or `ms` have passed: 1 done
// (the event drained), 0 timed out, -1 cancelled.
int WaitDone(int doneFd, int cancelFd, uint32_t ms) {
  const uint64_t start = MonotonicMs();
  for (;;) {
    const uint64_t elapsed = MonotonicMs() - start;
    const int left = elapsed >= ms ? 0 : static_cast<int>(ms - elapsed);
    pollfd fds[2] = {{doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int n = poll(fds, cancelFd >= 0 ? 2 : 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t ignored = read(doneFd, &count, sizeof count);
      (void)ignored;
      return 1;
    }
    return -1;
  }
}

}  // namespace

void CloseDescriptor(int fd) {
  if (fd < 0) return;
  KernelWrites& w = Writes();
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (CloserRunning(w)) {
      w.deferred.push_back(fd);
      if (w.active.empty()) w.closable.notify_one();
      return;
    }
    if (!w.active.empty()) {
      w.deferred.push_back(fd);  // no closing thread: the last lane out closes it
      return;
    }
  }
  close(fd);
}

bool WriteStuck(const std::string& path) {
  KernelWrites& w = Writes();
  std::lock_guard<std::mutex> hold(w.lock);
  const uint64_t now = MonotonicMs();
  for (const auto& e : w.active) {
    if (*e.path == path && now - e.sinceMs >= kWriteDrainMs) return true;
  }
  return false;
}

// Shared by the lane and its thread; whichever lets go last frees it.
struct WriteLane::State {
  int fd = -1;
  int doneFd = -1;  // eventfd: the thread signals each finished write
  std::string path;
  std::mutex lock;
  std::condition_variable work;
  // Under `lock`:
  std::vector<uint8_t> report;
  uint64_t submitted = 0;   // writes handed to the thread
  uint64_t finished = 0;    // writes the kernel has returned
  uint64_t lastDoneMs = 0;  // when the last write finished; 0 before the first
  ssize_t written = 0;      // of the last finished write
  int writeErrno = 0;
  bool closing = false;
  std::thread thread;

  // With `hold` locked: waits (unlocked) up to `ms` for every handed-over
  // write to finish. 1 finished, 0 timed out, -1 cancelled.
  int WaitFinished(std::unique_lock<std::mutex>& hold, int cancelFd, uint32_t ms) {
    const uint64_t start = MonotonicMs();
    while (submitted != finished) {
      const uint64_t elapsed = MonotonicMs() - start;
      if (elapsed >= ms) return 0;
      hold.unlock();
      // A signal may be left over from a write already seen finished: then
      // the look below finds this one unfinished and the wait goes on.
      const int r = WaitDone(doneFd, cancelFd, static_cast<uint32_t>(ms - elapsed));
      hold.lock();
      if (r < 0 && submitted != finished) return -1;
    }
    return 1;
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      work.wait(hold, [&] { return closing || submitted != finished; });
      if (submitted == finished) break;  // closing with nothing to write
      // `report` is not touched by Write while a write is unfinished.
      const uint8_t* data = report.data();
      const size_t length = report.size();
      hold.unlock();
      EnterKernel(this, path, MonotonicMs());
      ssize_t n;
      do {
        n = write(fd, data, length);
      } while (n < 0 && errno == EINTR);
      const int err = n < 0 ? errno : 0;
      LeaveKernel(this);
      hold.lock();
      // Only a write the device took opens the direct window.
      lastDoneMs = n >= 0 ? MonotonicMs() : 0;
      written = n;
      writeErrno = err;
      ++finished;
      const uint64_t one = 1;
      ssize_t ignored = ::write(doneFd, &one, sizeof one);
      (void)ignored;
    }
    hold.unlock();
    CloseDescriptor(fd);
    close(doneFd);
  }
};

std::unique_ptr<WriteLane> WriteLane::Start(int fd, std::string path, uint32_t* error) {
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->path = std::move(path);
  state->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->doneFd < 0) {
    if (error) *error = ErrorFromErrno(errno);
    CloseDescriptor(fd);
    return nullptr;
  }
  try {
    // The thread holds the state too: it may outlive the lane while a write
    // is in the kernel.
    state->thread = std::thread([state] { state->Run(); });
  } catch (const std::system_error&) {
    if (error) *error = error::kNotEnoughMemory;
    CloseDescriptor(fd);
    close(state->doneFd);
    return nullptr;
  }
  return std::unique_ptr<WriteLane>(new WriteLane(std::move(state)));
}

WriteLane::~WriteLane() {
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->closing = true;
  const bool busy = state_->submitted != state_->finished;
  std::thread thread = std::move(state_->thread);
  hold.unlock();
  state_->work.notify_one();
  // An idle thread ends at once and is joined; one in the kernel is left to
  // finish by itself, holding its own share of the state.
  if (busy) {
    thread.detach();
  } else {
    thread.join();
  }
}

uint32_t WriteLane::WriteDirect(const uint8_t* data, size_t length, uint64_t nowMs) {
  State& s = *state_;
  EnterKernel(&s, s.path, nowMs);
  ssize_t n;
  do {
    n = write(s.fd, data, length);
  } while (n < 0 && errno == EINTR);
  const int err = n < 0 ? errno : 0;
  LeaveKernel(&s);
  std::lock_guard<std::mutex> hold(s.lock);
  s.lastDoneMs = n >= 0 ? MonotonicMs() : 0;
  if (n < 0) return ErrorFromErrno(err);
  return static_cast<size_t>(n) == length ? error::kSuccess : error::kGenFailure;
}

uint32_t WriteLane::Write(const uint8_t* data, size_t length, int cancelFd) {
  State& s = *state_;
  std::unique_lock<std::mutex> hold(s.lock);
  if (const int r = s.WaitFinished(hold, cancelFd, kWriteDrainMs); r <= 0) {
    return r < 0 ? error::kOperationAborted : error::kTimeout;
  }
  const uint64_t nowMs = MonotonicMs();
  if (s.lastDoneMs != 0 && nowMs - s.lastDoneMs < kDirectWindowMs) {
    // The thread is idle (nothing is unfinished) and only this caller
    // writes: the descriptor is the caller's for this write.
    hold.unlock();
    return WriteDirect(data, length, nowMs);
  }
  s.report.assign(data, data + length);
  ++s.submitted;
  s.work.notify_one();
  if (const int r = s.WaitFinished(hold, cancelFd, kWriteWaitMs); r <= 0) {
    return r < 0 ? error::kOperationAborted : error::kIoPending;
  }
  if (s.written < 0) return ErrorFromErrno(s.writeErrno);
  return static_cast<size_t>(s.written) == length ? error::kSuccess : error::kGenFailure;
}

}  // namespace platform::linux_hid
