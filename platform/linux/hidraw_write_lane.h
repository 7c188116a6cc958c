// Writes to a hidraw node on a thread of their own, waited for with a bound.
//
// A write to a USB HID device's hidraw node waits in the kernel until the
// device takes the report off its OUT endpoint, or until usbhid's output
// timeout (5 s) ends it with ETIMEDOUT. That wait is uninterruptible: no
// signal ends it, hidraw ignores O_NONBLOCK on writes and always reports
// POLLOUT, and while it lasts every open() and close() of any hidraw node in
// the system waits too (the kernel's hidraw table lock). So the write() runs
// on the lane's thread, and the caller waits for it together with its handle's
// cancel descriptor: kWriteWaitMs for a write to finish before it counts as
// pending, kWriteDrainMs for a pending write to finish before the next write
// is refused. A caller never waits longer than that, whatever the device does;
// descriptors that close while a write is in the kernel are closed as soon as
// none is, so closing a connection never waits either. Only the process's
// exit still waits for the kernel to end the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::linux_hid {

// A HID write is taken within a frame or two; one still in the kernel after
// this counts as pending (error::kIoPending).
inline constexpr uint32_t kWriteWaitMs = 50;
// A write that finds the previous one still in the kernel waits this long for
// it, then fails with error::kTimeout without writing.
inline constexpr uint32_t kWriteDrainMs = 200;

// Closes `fd` now, or, while a write of this process is in the kernel, as soon
// as no write is.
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
  // The lane is done with `data` when this returns.
  uint32_t Write(const uint8_t* data, size_t length, int cancelFd);

  struct State;

 private:
  explicit WriteLane(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform::linux_hid
