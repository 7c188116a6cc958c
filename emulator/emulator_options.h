// The emulator's options: one string, for an environment variable or a flag.
//
//   DEVICE[;DEVICE...]     one or more devices, or "none" for an empty bus
//   DEVICE = KEY[=VALUE][,KEY[=VALUE]...]  (an empty DEVICE is a default one)
//
//   vid=0xVVVV pid=0xPPPP   identity (vid defaults to the family's, pid to 0x0023)
//   count=N                 N devices alike (serials differ); 1 to 256
//   interfaces=N            HID interfaces per device; 1 to 16
//   serial=TEXT             serial number (default "EMU" and the device's
//                           number, 4 digits: EMU0001 for the first)
//   name=TEXT               product name (default "Tarnix emulated device")
//   location=TEXT           location (default "emu-N", N the device's number);
//                           interface I is at "TEXT/inputI". With count=N an
//                           explicit serial or location gets "-1", "-2", ...
//                           Identity texts: up to 126 printable characters,
//                           neither , nor ; (an empty one stays empty)
//   received=PATH           at the end of the program the device writes the
//                           image it reassembled to PATH, or PATH.N (N its
//                           number, from 1) when the bus has several
//                           devices; nothing when it received no header
//   latency=MS  frame=MS    answer delay; answers leave on MS-long frame boundaries
//   seed=N                  seed of the fault generator
//   FAULT=WHEN              drop late dup badsum badstatus reject wrongcmd
//                           unsolicited garbage writefail unplug (badstatus:
//                           the answer says 0x00 about a block that was stored;
//                           reject: a data block answered 0x00 and not stored)
//   WHEN = RATE (0..1, e.g. 0.05) | @N (report N) | @N-M (reports N to M)
//          | @N+ (report N and every one after); reports count from 0 per device
//   late-ms=MS writefail-code=N replug-ms=MS
//   dup-ms=MS               a duplicated answer's second copy comes MS later
//   appear-ms=MS            the device is plugged in MS after start
//   noattr                  the vendor/product query fails
//   openfail=CODE           opening it fails with this system code (5: no permission)
//   pending                 writes report "queued"
//   echo=KIND               what answers carry in bytes 1-2: index (the
//                           request's, a data block's index; the default),
//                           zero, const:N, swapped (the index's two bytes
//                           swapped), plus1 (the index + 1) or random
//   noecho                  echo=zero
//   echo-at=WHEN            the reports whose answers carry the echo kind
//                           (default @0+); the others' carry zeros
//   fill=KIND               what answers carry in bytes 4-38: zero (the
//                           default), request (the request's bytes 4-38) or
//                           random
//   (garbage also sends the answer once more before it, corrupted in
//   bytes 1-2)
//   slow-sector=N           the first block of every N-block sector makes the
//   sector-ms=MS            device busy for MS (default 130): nothing is
//                           answered meanwhile, and everything after it
//   arrive-every=MS stay-ms=MS swap-ms=MS units=N
//                           a slot that units are plugged into one after
//                           another (stream_config.h)
//   plug=TEXT               what tells this plugging of the device from any
//                           other (default: new for every program and plug)
//   replay=FILE             the devices of a recording made with --record,
//                           each answering as its recording says (with
//                           received=PATH, plug=TEXT and vid= for the
//                           family's vendor ID; other options do not apply)
//   replay-speed=X          the recorded delays divided by X (0.01 to 1000)
//
// At most 256 devices in all, and 65,536 characters of text.
//
// Example: "pid=0x24,latency=1,drop=0.02,seed=7;pid=0x31,interfaces=2"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulated_device.h"
#include "inprocess/device_shape.h"
#include "record/replay_expansion.h"

namespace emulator {

inline constexpr size_t kMaxEmulatedDevices = 256;
inline constexpr uint64_t kMaxInterfaces = 16;
using inprocess::kMaxIdentityText;
inline constexpr size_t kMaxReceivedPath = 4096;
inline constexpr size_t kMaxOptionText = 65536;

// One DEVICE of the options: an emulated device, or, with replay=FILE, the
// devices of a recording (record/replay_expansion.h).
struct EmulatorEntry {
  DeviceConfig device;
  std::optional<recording::ReplayEntry> replay;
};

// False with `error` naming the bad part; `entries` is then unchanged.
bool ParseEmulatorOptions(std::string_view text, uint16_t defaultVendorId,
                          std::vector<EmulatorEntry>& entries, std::string& error);

}  // namespace emulator
