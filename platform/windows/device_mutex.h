// The exclusive lock of a device interface across processes on Windows: a
// named mutex per interface path, in the global namespace so that a window in
// one session and a command line in another refuse each other.
//
// A mutex belongs to the thread that took it and lets the same thread take it
// again; the lock also keeps the names this process holds, so that a second
// run in the same process (on any thread) is refused too. A holder that ends
// without letting go leaves the mutex abandoned, and the next run takes it.
//
// This header names no system type.
#pragma once

#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace platform::windows_hid {

// "Global\tarnix-upgrade-device-" and 16 hex digits of a hash of the path,
// its letters A-Z taken as lower case (the system compares paths so).
std::u16string DeviceLockName(const std::u16string& path);

// Null with `error` set: error::kBusy while another holder has the mutex
// (or a mutex of that name exists that this user may not open), or the
// system's code.
std::unique_ptr<DeviceLock> LockDevicePath(const std::u16string& path, uint32_t* error);

}  // namespace platform::windows_hid
