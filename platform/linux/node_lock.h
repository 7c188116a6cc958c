// The exclusive lock of a device node across processes: flock() on a
// descriptor of the node's own, held for as long as the lock lives.
//
// flock() belongs to an open file description, so the lock stays with this
// descriptor whatever the channel does with its own read and write
// descriptors (a reconnection closes and reopens them; the lock is neither
// dropped nor taken again there), and two descriptors refuse each other even
// within one process. The descriptor is opened for reading without blocking
// (flock needs no write access) and is never read: hidraw keeps a queue of
// input reports for every open descriptor, and this one only holds its 64
// reports and then drops the rest.
#pragma once

#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace platform::linux_hid {

// Null on failure with `error` set: error::kBusy when another descriptor
// holds the lock, or the system's reason for the failed open.
std::unique_ptr<DeviceLock> LockNode(const std::string& path, uint32_t* error);

}  // namespace platform::linux_hid
