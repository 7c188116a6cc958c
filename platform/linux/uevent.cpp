/*
 * Turns uevent text into a record, line by line. CleanText handles the name, place and serial
 * lines, while the ID line is split at its colons and each part goes through ParseHex. Results
 * gather in a local record that is moved to the caller only at the end, so a failed call leaves
 * the caller's record untouched.
 */
#include "platform/linux/uevent.h"

#include "base/text.h"

namespace platform::linux_hid {
namespace {

// Parses exactly the hex digits of `field`; at most 8 of them.
bool ParseHex(std::string_view field, uint32_t& value) {
  // Eight digits fill 32 bits exactly, so the shift below never pushes one out.
  if (field.empty() || field.size() > 8) return false;
  uint32_t v = 0;
  for (char c : field) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    v = (v << 4) | d;
  }
  value = v;
  return true;
}

// The kernel bounds these texts (128 bytes for a name, 64 for the others);
// a longer value is cut there.
constexpr size_t kTextLimit = 128;

std::string CleanText(std::string_view value) {
  std::string out;
  for (char c : value.substr(0, kTextLimit)) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // be dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace

bool ParseHidUevent(std::string_view text, UeventIds& ids) {
  constexpr std::string_view kKey = "HID_ID=";
  constexpr std::string_view kName = "HID_NAME=";
  constexpr std::string_view kPhys = "HID_PHYS=";
  constexpr std::string_view kUniq = "HID_UNIQ=";
  UeventIds parsed;
  bool haveIds = false;
  base::LineCursor lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    if (line.substr(0, kName.size()) == kName) {
      parsed.name = CleanText(line.substr(kName.size()));
      continue;
    }
    if (line.substr(0, kPhys.size()) == kPhys) {
      parsed.phys = CleanText(line.substr(kPhys.size()));
      continue;
    }
    if (line.substr(0, kUniq.size()) == kUniq) {
      parsed.uniq = CleanText(line.substr(kUniq.size()));
      continue;
    }
    // The first HID_ID line decides: later ones are skipped, but a malformed first one fails the
    // call.
    if (haveIds || line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    const size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) return false;
    const size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    uint32_t bus, vendor, product;
    // For "0003:00001234:0000ABCD", c1 is 4 and c2 is 13, so the middle part has 13 - 4 - 1 = 8
    // digits. A third colon would land in the last part and fail there.
    if (!ParseHex(line.substr(0, c1), bus) || !ParseHex(line.substr(c1 + 1, c2 - c1 - 1), vendor) ||
        !ParseHex(line.substr(c2 + 1), product)) {
      return false;
    }
    if (vendor > 0xFFFF || product > 0xFFFF) return false;
    parsed.bus = bus;
    parsed.vendorId = static_cast<uint16_t>(vendor);
    parsed.productId = static_cast<uint16_t>(product);
    haveIds = true;
  }
  if (!haveIds) return false;
  ids = std::move(parsed);
  return true;
}

}  // namespace platform::linux_hid
