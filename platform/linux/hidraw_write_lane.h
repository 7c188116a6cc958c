// Writes to a hidraw node on a thread of their own, waited for with a bound.
//
// A write to a USB HID device's hidraw node waits in the kernel until the
// device takes the report off its OUT endpoint, or until usbhid's output
// timeout (5 s) ends it with ETIMEDOUT. That wait is uninterruptible: no
// signal ends it, hidraw ignores O_NONBLOCK on writes and always reports
// POLLOUT, and while it lasts every open() and close() of any hidraw node in
// the system waits too (the kernel's hidraw table lock).
//
// A device stops taking reports only after it has stopped answering them, and
// the protocol then waits for an answer (100 ms) before it writes again. So a
// write that follows a finished one within kDirectWindowMs is made at once on
// the caller's thread: one write() call, the fast path of a transfer. Any other
// write runs on the lane's thread, and the caller waits for it together with
// its handle's cancel descriptor: kWriteWaitMs for it to finish before it
// counts as pending, kWriteDrainMs for a pending write to finish before the
// next write is refused. Descriptors are closed by a thread of the process's
// own, once no write of the process is in the kernel, so closing a
// connection waits neither for the device nor for a close(); the process's
// exit still waits for the kernel to end the write. The one write that can hold its caller is a
// fast one to a device that answered the previous report without taking it off its endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::linux_hid {

// A write this soon after the previous one finished goes straight to the
// kernel on the caller's thread. Half the protocol's answer wait: a resend
// after an unanswered request always comes later than this.
inline constexpr uint32_t kDirectWindowMs = 50;
// A HID write is taken within a frame or two; one on the lane still in the
// kernel after this counts as pending (error::kIoPending).
inline constexpr uint32_t kWriteWaitMs = 50;
// A write that finds the previous one still in the kernel waits this long for
// it, then fails with error::kTimeout without writing.
inline constexpr uint32_t kWriteDrainMs = 200;

// Hands `fd` to the process's closing thread, which closes it as soon as no
// write of this process is in the kernel (at once when none is). Neither the
// caller nor any lane waits for the close() itself, which can wait in the
// kernel for a write of another process; so no device's close holds another
// device's writes. Without a closing thread, it closes in place or, while a
// write is in the kernel, when the last one leaves.
void CloseDescriptor(int fd);

// True while a write to the node at `path` has been in the kernel for
// kWriteDrainMs or longer: opening it again would wait for that write.
bool WriteStuck(const std::string& path);

class WriteLane {
 public:
  // Takes `fd` over (closed here when this fails). Null when no thread or
  // event could be had, with `error` set.
  static std::unique_ptr<WriteLane> Start(int fd, std::string path, uint32_t* error);
  // Lets the thread end; it closes the descriptor after a write still in the
  // kernel returns. Never waits for the device.
  ~WriteLane();
  WriteLane(const WriteLane&) = delete;
  WriteLane& operator=(const WriteLane&) = delete;

  // One report. error::kSuccess, error::kIoPending (still in the kernel after
  // kWriteWaitMs), error::kTimeout (the previous write is still in the
  // kernel after kWriteDrainMs: nothing was written), error::kOperationAborted
  // (`cancelFd` became readable while waiting), or the write's own error.
  // The lane is done with `data` when this returns. One caller at a time.
  uint32_t Write(const uint8_t* data, size_t length, int cancelFd);

  struct State;

 private:
  explicit WriteLane(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // `nowMs`: the time the caller read just before, for the write's start.
  uint32_t WriteDirect(const uint8_t* data, size_t length, uint64_t nowMs);
  std::shared_ptr<State> state_;
};

}  // namespace platform::linux_hid
