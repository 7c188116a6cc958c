// What tells one plugging of an in-process device from any other, as the
// kernel's HID device name does on Linux (platform/hid_bus.h, HidIdentity):
// the device's plug=TEXT, or "emu-" with a number drawn once per program and
// the count of the devices its bus has added up to it (in_process_bus.h),
// and ".N" behind it for the Nth time the device was plugged in. Drawn per
// program, so that devices of an earlier run of the program are never taken
// for those of this one; plug=TEXT stands for a device that stays plugged in
// across runs.
#pragma once

#include <string>

namespace inprocess {

class InProcessDevice;

std::string PluggingOf(const InProcessDevice& device);

// "emu-0123456789abcdef": the part of this program's pluggings drawn at
// random, once.
const std::string& ProgramPluggingPrefix();

}  // namespace inprocess
