// Fuzzes the reader of a recording (record/recording.h), which takes a file
// a user sends: it must refuse without touching its output or accept, and
// what it accepted must survive being written and read again unchanged.
// Each accepted device is then replayed with its own recorded requests, in
// order (record/replay_script.h): that replay must meet no divergence and
// leave no recorded request unreached.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "record/replay_script.h"
#include "record/recording.h"

namespace {

[[noreturn]] void Defect(const char* what, size_t size) {
  std::fprintf(stderr, "fuzz_recording: %s on %zu bytes\n", what, size);
  std::abort();
}

// The recording as the program writes it. False when a line would exceed the
// reader's bound (texts that the writer escapes grow; real identities never
// come near it).
bool Write(const recording::Recording& r, std::string& text) {
  text.clear();
  auto add = [&](const std::string& line) {
    if (line.size() > recording::kMaxLineBytes) return false;
    text += line;
    text += '\n';
    return true;
  };
  for (const auto& d : r.devices) {
    if (!add(recording::HeaderLine(d.header))) return false;
  }
  for (const auto& d : r.devices) {
    for (const auto& e : d.events) {
      if (!add(recording::EventLine(d.header.device, e))) return false;
    }
  }
  for (const auto& d : r.devices) {
    if (d.outcome && !add(recording::OutcomeLine(d.header.device, *d.outcome))) return false;
  }
  if (r.end && !add(recording::EndLine(*r.end))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  recording::Recording parsed;
  parsed.devices.resize(3);  // a refusal leaves this as it is
  std::string error;
  if (!recording::Parse(text, parsed, error)) {
    if (parsed.devices.size() != 3 || parsed.end) Defect("a refusal changed its output", size);
    if (error.empty()) Defect("a refusal without a reason", size);
    return 0;
  }
  if (parsed.devices.empty()) Defect("accepted a recording without a device", size);
  if (parsed.devices.size() > recording::kMaxDevices) Defect("more devices than its bound", size);
  for (size_t i = 0; i < parsed.devices.size(); ++i) {
    const auto& d = parsed.devices[i];
    if (d.events.size() > recording::kMaxEventsPerDevice)
      Defect("more reports than its bound", size);
    if (d.header.device < 1 || d.header.serial.size() > recording::kMaxTextBytes) {
      Defect("accepted a header beyond its bounds", size);
    }
  }

  // Written and read again: the same recording, written the same way.
  std::string once;
  if (Write(parsed, once)) {
    recording::Recording again;
    if (!recording::Parse(once, again, error)) Defect("refused what it wrote", size);
    std::string twice;
    if (!Write(again, twice) || twice != once) Defect("read back other than it wrote", size);
  }

  // Each device replayed with its own requests meets the recording as it is.
  for (const auto& d : parsed.devices) {
    auto script = std::make_shared<const recording::ReplayScript>(d);
    recording::ReplayState state(script);
    for (const auto& request : script->requests()) {
      const recording::ReplayStep step = state.Next(request.report);
      if (step.recorded == nullptr) Defect("a recorded request not answered", size);
    }
    const recording::ReplaySummary s = state.Summary();
    if (!s.Faithful() || s.requests != script->requests().size()) {
      Defect("its own requests replayed with a divergence", size);
    }
  }
  return 0;
}
