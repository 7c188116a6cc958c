#include "record/replay_expansion.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace recording {
namespace {

// The file read once: checked to be a regular file, read with a bound of
// one byte beyond the largest recording taken.
bool ReadRecordingFile(const std::string& path, std::string& text, std::string& error) {
  const std::filesystem::path where(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  // Looked at before it is opened: opening a FIFO would wait for a writer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(where, ec)) {
    error = ec ? "cannot be opened (" + ec.message() + ")" : "is not a regular file";
    return false;
  }
  std::ifstream in(where, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return false;
  }
  text.assign(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<size_t>(in.gcount());
  if (in.bad()) {
    error = "could not be read";
    return false;
  }
  if (got > kMaxBytes) {
    error = "is longer than " + std::to_string(kMaxBytes) + " bytes";
    return false;
  }
  text.resize(got);
  return true;
}

bool IdentityText(const std::string& text, const char* what, int device, std::string& error) {
  if (text.size() <= inprocess::kMaxIdentityText) return true;
  error = "device " + std::to_string(device) + "'s " + what + " is longer than " +
          std::to_string(inprocess::kMaxIdentityText) + " bytes";
  return false;
}

}  // namespace

bool ParseReplaySpeed(std::string_view text, double& speed) {
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !(v >= 0.01 && v <= 1000.0)) {
    return false;
  }
  speed = v;
  return true;
}

bool ExpandReplay(const ReplayEntry& entry, std::vector<ReplayDeviceConfig>& devices,
                  std::string& error) {
  std::string text;
  std::string why;
  Recording parsed;
  if (!ReadRecordingFile(entry.path, text, why) || !Parse(text, parsed, why)) {
    error = "replay=" + entry.path + ": " + why;
    return false;
  }
  std::vector<ReplayDeviceConfig> made;
  for (const Device& d : parsed.devices) {
    const Header& h = d.header;
    if (!IdentityText(h.serial, "serial number", h.device, why) ||
        !IdentityText(h.productName, "product name", h.device, why) ||
        !IdentityText(h.location, "location", h.device, why)) {
      error = "replay=" + entry.path + ": " + why;
      return false;
    }
    ReplayDeviceConfig c;
    // The recording's family device (the vendor ID its build served) is
    // this build's family device, whose vendor ID the entry holds: a
    // recording made by a build for another vendor ID replays here too.
    c.shape.vendorId =
        h.buildVendorId != 0 && h.vendorId == h.buildVendorId ? entry.familyVendorId : h.vendorId;
    c.shape.productId = h.productId;
    c.shape.interfaces = h.interfaces;
    c.shape.serial = h.serial;
    c.shape.productName = h.productName;
    c.shape.location = h.location;
    c.shape.plugging = entry.plugging;
    c.script = std::make_shared<const ReplayScript>(d);
    c.speed = entry.speed;
    c.receivedPath = entry.receivedPath;
    made.push_back(std::move(c));
  }
  devices = std::move(made);
  return true;
}

}  // namespace recording
