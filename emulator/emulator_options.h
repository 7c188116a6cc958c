// The emulator's options: one string, for an environment variable or a flag.
//
//   DEVICE[;DEVICE...]     one or more devices, or "none" for an empty bus
//   DEVICE = KEY[=VALUE][,KEY[=VALUE]...]  (an empty DEVICE is a default one)
//
//   vid=0xVVVV pid=0xPPPP   identity (vid defaults to the family's, pid to 0x0023)
//   count=N                 N devices alike (serials differ)
//   interfaces=N            HID interfaces per device
//   latency=MS  frame=MS    answer delay; answers leave on MS-long frame boundaries
//   seed=N                  seed of the fault generator
//   FAULT=WHEN              drop late dup badsum badstatus wrongcmd unsolicited
//                           garbage writefail unplug
//   WHEN = RATE (0..1, e.g. 0.05) | @N (report N) | @N-M (reports N to M)
//          | @N+ (report N and every one after); reports count from 0 per device
//   late-ms=MS writefail-code=N replug-ms=MS
//   appear-ms=MS            the device is plugged in MS after start
//   noattr                  the vendor/product query fails
//   openfail=CODE           opening it fails with this system code (5: no permission)
//   pending                 writes report "queued"
//
// Example: "pid=0x24,latency=1,drop=0.02,seed=7;pid=0x31,interfaces=2"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulated_device.h"

namespace emulator {

// False with `error` naming the bad part; `devices` is then unchanged.
bool ParseEmulatorOptions(std::string_view text, uint16_t defaultVendorId,
                          std::vector<DeviceConfig>& devices, std::string& error);

}  // namespace emulator
