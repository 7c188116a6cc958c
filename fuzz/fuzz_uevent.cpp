// Fuzzes the parser of a hidraw node's uevent text against a plain reference
// reading of the same format: the first line that starts with HID_ID= decides;
// it must hold exactly three colon-separated fields of 1-8 hex digits each,
// the vendor and product fields at most 0xFFFF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/uevent.h"

namespace {

[[noreturn]] void Defect(const char* what, std::string_view text) {
  std::fprintf(stderr, "fuzz_uevent: %s on %zu bytes\n", what, text.size());
  std::abort();
}

bool HexField(std::string_view s, uint32_t& value) {
  if (s.empty() || s.size() > 8) return false;
  value = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

bool Reference(std::string_view text, platform::linux_hid::UeventIds& ids) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  for (std::string_view line : lines) {
    if (line.rfind("HID_ID=", 0) != 0) continue;
    line.remove_prefix(7);
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == ':') {
        fields.push_back(line.substr(start, i - start));
        start = i + 1;
      }
    }
    // A third colon makes the product field hold a non-hex character.
    if (fields.size() != 3) return false;
    uint32_t bus, vendor, product;
    if (!HexField(fields[0], bus) || !HexField(fields[1], vendor) ||
        !HexField(fields[2], product)) {
      return false;
    }
    if (vendor > 0xFFFF || product > 0xFFFF) return false;
    ids.bus = bus;
    ids.vendorId = static_cast<uint16_t>(vendor);
    ids.productId = static_cast<uint16_t>(product);
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::linux_hid::UeventIds got{0xDEAD, 0xBEEF, 0xCAFE};
  platform::linux_hid::UeventIds want{0xDEAD, 0xBEEF, 0xCAFE};
  const bool parsed = platform::linux_hid::ParseHidUevent(text, got);
  const bool expected = Reference(text, want);
  if (parsed != expected) Defect("accepts what the format refuses, or the other way", text);
  if (got.bus != want.bus || got.vendorId != want.vendorId || got.productId != want.productId) {
    Defect(parsed ? "read other IDs than the text holds" : "changed the IDs of a refused text",
           text);
  }
  if (parsed) {
    // What it read, written back in the kernel's form, reads the same.
    char line[64];
    std::snprintf(line, sizeof line, "HID_ID=%04X:%08X:%08X\n", got.bus, got.vendorId,
                  got.productId);
    platform::linux_hid::UeventIds again;
    if (!platform::linux_hid::ParseHidUevent(line, again) || again.bus != got.bus ||
        again.vendorId != got.vendorId || again.productId != got.productId) {
      Defect("does not read back its own result", text);
    }
  }
  return 0;
}
