/*
 * Loads a recording and turns each device in it into a device configuration carrying its replay
 * script, then after a run collects and words how closely the host's requests followed the
 * recording. Expansion is all or nothing: reading, parsing and the length checks must succeed for
 * every device before the caller's list changes. The summaries come from the devices on the bus,
 * so they have to be taken while the bus still exists.
 */
#include "emulator/replay.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "emulator/emulated_bus.h"
#include "emulator/emulator_options.h"

namespace emulator {
namespace {

// The file read once: checked to be a regular file, read with a bound of
// one byte beyond the largest recording taken.
bool ReadRecordingFile(const std::string& path, std::string& text, std::string& error) {
  // Going through char8_t makes the path count as UTF-8 on every platform. A plain char string
  // would be read in the system's narrow encoding on Windows.
  const std::filesystem::path where(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  // Looked at before it is opened: opening a FIFO would wait for a writer.
  std::error_code ec;
  // The error_code overload does not throw, and `ec` tells a failed lookup from a path that names
  // something else, such as a directory.
  if (!std::filesystem::is_regular_file(where, ec)) {
    error = ec ? "cannot be opened (" + ec.message() + ")" : "is not a regular file";
    return false;
  }
  std::ifstream in(where, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return false;
  }
  // The extra byte reveals a file that is too long without reading all of it: one of exactly
  // kMaxBytes gives got = kMaxBytes and passes, a longer one gives kMaxBytes + 1.
  text.assign(recording::kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<size_t>(in.gcount());
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so only
  // badbit counts as a read error.
  if (in.bad()) {
    error = "could not be read";
    return false;
  }
  if (got > recording::kMaxBytes) {
    error = "is longer than " + std::to_string(recording::kMaxBytes) + " bytes";
    return false;
  }
  // Cuts off the zero padding the buffer was filled with, so the parser sees just the file's
  // bytes.
  text.resize(got);
  return true;
}

bool IdentityText(const std::string& text, const char* what, int device, std::string& error) {
  if (text.size() <= kMaxIdentityText) return true;
  error = "device " + std::to_string(device) + "'s " + what + " is longer than " +
          std::to_string(kMaxIdentityText) + " bytes";
  return false;
}

}  // namespace

bool ParseReplaySpeed(std::string_view text, double& speed) {
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // Written as a negation so that NaN is refused too. The lower bound also keeps 0 out, by which
  // the delays could not be divided.
  if (copy.empty() || end != copy.c_str() + copy.size() || !(v >= 0.01 && v <= 1000.0)) {
    return false;
  }
  speed = v;
  return true;
}

bool ExpandReplay(const DeviceConfig& entry, std::vector<DeviceConfig>& devices,
                  std::string& error) {
  std::string text;
  std::string why;
  recording::Recording parsed;
  // Parsing runs only after a successful read, so `why` holds the reason of the step that failed.
  if (!ReadRecordingFile(entry.replayPath, text, why) || !recording::Parse(text, parsed, why)) {
    error = "replay=" + entry.replayPath + ": " + why;
    return false;
  }
  // Built apart from `devices`, which stays unchanged if a later device of the recording is
  // refused.
  std::vector<DeviceConfig> made;
  for (const recording::Device& d : parsed.devices) {
    const recording::Header& h = d.header;
    if (!IdentityText(h.serial, "serial number", h.device, why) ||
        !IdentityText(h.productName, "product name", h.device, why) ||
        !IdentityText(h.location, "location", h.device, why)) {
      error = "replay=" + entry.replayPath + ": " + why;
      return false;
    }
    // Starts from the entry's own options, then the recording's identity and interfaces overwrite
    // theirs. With a buildVendorId of 0 the recorded vendor ID is kept as it is.
    DeviceConfig c = entry;
    // The recording's family device (the vendor ID its build served) is
    // this build's family device, whose vendor ID the entry holds: a
    // recording made by a build for another vendor ID replays here too.
    c.vendorId =
        h.buildVendorId != 0 && h.vendorId == h.buildVendorId ? entry.vendorId : h.vendorId;
    c.productId = h.productId;
    c.interfaces = h.interfaces;
    c.serial = h.serial;
    c.productName = h.productName;
    c.location = h.location;
    // The script is const and shared, so copies of this configuration point to the same one
    // instead of duplicating it.
    c.replay = std::make_shared<const ReplayScript>(d);
    made.push_back(std::move(c));
  }
  devices = std::move(made);
  return true;
}

std::vector<ReplaySummary> ReplaySummaries(const platform::HidBus& bus) {
  std::vector<ReplaySummary> summaries;
  // The cast gives null for any other kind of bus, which yields an empty list rather than an
  // error.
  const auto* emulated = dynamic_cast<const EmulatedBus*>(&bus);
  if (emulated == nullptr) return summaries;
  for (const auto& device : emulated->Devices()) {
    ReplaySummary s;
    // Devices for which ReplayResult returns false are left out, so the list can be shorter than
    // the bus.
    if (device->ReplayResult(s)) summaries.push_back(std::move(s));
  }
  return summaries;
}

std::string ReplaySummaryText(const ReplaySummary& s) {
  std::string text = "device " + std::to_string(s.device) +
                     (s.serial.empty() ? "" : " (serial " + s.serial + ")") + ": " +
                     std::to_string(s.requests) + " requests, " + std::to_string(s.asRecorded) +
                     " as recorded";
  if (s.redacted) {
    text += ", " + std::to_string(s.byBlock) + " data requests matched by block (redacted)";
  }
  // Added before the Faithful test, so differing resends are mentioned even in a summary that ends
  // in "no divergence".
  if (s.resendsAdded > 0 || s.resendsLeftOut > 0) {
    text += ", resends " + std::to_string(s.resendsAdded) + " more and " +
            std::to_string(s.resendsLeftOut) + " fewer than recorded (the host's timing)";
  }
  if (s.Faithful()) return text + ", no divergence";
  text += ", " + std::to_string(s.divergences) + " divergent";
  if (s.unreached > 0) {
    text += ", " + std::to_string(s.unreached) + " of " + std::to_string(s.recordedRequests) +
            " recorded requests never came";
  }
  for (const std::string& d : s.details) text += "; " + d;
  // Details may cover only some of the divergences: with 12 divergences and 10 details, the dots
  // show that more happened than is listed.
  if (s.divergences > s.details.size()) text += "; ...";
  return text;
}

}  // namespace emulator
