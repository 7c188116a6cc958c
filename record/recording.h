// A recording of an upgrade: every report that the connections of a run
// wrote and read, with their times, as JSON lines (docs/recording.md). A
// front end writes one with --record; the emulator replays one as a device
// (record/replay_expansion.h), so that what a real device did becomes a test.
//
//   {"event":"header","format":1,"device":1,...}   one per device, first
//   {"event":"report","device":1,"time_us":..,"dir":"out","bytes":"26..","result":"sent",...}
//   {"event":"result","device":1,"result":"complete",...}   the device's outcome
//   {"event":"end","reports":..,"dropped":0,"incomplete":false,...}
//
// A recording is outside input: Parse reads it once, bounded, and refuses a
// malformed one with a reason that names the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/report.h"

namespace recording {

inline constexpr int kFormat = 1;
// Bounds of what Parse takes: a 65,536-byte image is about 4,100 report
// lines when every request is answered at once; these leave room for a
// device that floods and a run that resends much, and no more.
inline constexpr size_t kMaxBytes = size_t{32} << 20;
inline constexpr size_t kMaxLineBytes = 8192;
inline constexpr size_t kMaxDevices = 256;
inline constexpr size_t kMaxEventsPerDevice = 200000;
inline constexpr size_t kMaxTextBytes = 512;  // an identity text, a message

struct Header {
  int device = 1;  // the device's number in the recording, from 1
  std::string tool;
  std::string version;
  std::string platform;  // "linux", "windows"
  uint16_t buildVendorId = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serial;
  std::string location;
  std::string productName;
  std::string path;
  int interfaces = 1;
  int64_t imageSize = 0;
  std::string imageSha256;
  bool redacted = false;  // data reports carry zeros instead of the image
  std::string started;    // UTC, ISO 8601, when the device's run began
};

struct Event {
  uint64_t timeUs = 0;  // since the device's run began, just before its open
  bool outgoing = false;
  Report report{};
  // A write's result: absent when it was not recorded (the trace dropped it).
  std::optional<bool> sent;
  uint32_t systemError = 0;  // the system's code of a failed write
  uint64_t writeUs = 0;      // how long the write took
};

struct Outcome {
  std::string result;   // "complete", "failed", "ready", ...
  std::string reason;   // the reason code of a failure (docs/json-output.md)
  std::string message;  // the tool's message
  std::optional<int64_t> block;
  std::optional<int64_t> attempts;
  std::optional<int64_t> systemError;
};

struct Device {
  Header header;
  std::vector<Event> events;  // in the order written
  std::optional<Outcome> outcome;
};

struct Ending {
  uint64_t reports = 0;     // report lines written
  uint64_t dropped = 0;     // entries the bounded queue could not take
  bool incomplete = false;  // reports are missing: dropped, or not written
};

struct Recording {
  std::vector<Device> devices;
  std::optional<Ending> end;  // absent when the program ended before it
};

std::string HeaderLine(const Header& header);
std::string EventLine(int device, const Event& event);
std::string OutcomeLine(int device, const Outcome& outcome);
std::string EndLine(const Ending& ending);

// False with `error` ("line N: ...") for a text that is not a recording of
// this format or that exceeds the bounds above; `out` is then unchanged.
// Fields and events a later version may add are ignored.
bool Parse(std::string_view text, Recording& out, std::string& error);

// A data report as a redacted recording keeps it: its image bytes zero, its
// checksum recomputed; any other report unchanged.
void Redact(Report& report);

}  // namespace recording
