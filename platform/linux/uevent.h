// Parsing of a hidraw node's sysfs uevent file. The kernel writes one
// KEY=value line per property; HID_ID=BBBB:VVVVVVVV:PPPPPPPP holds the bus
// type, the vendor ID and the product ID in hexadecimal.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::linux_hid {

struct UeventIds {
  uint32_t bus = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// False when the text holds no well-formed HID_ID line.
bool ParseHidUevent(std::string_view text, UeventIds& ids);

}  // namespace platform::linux_hid
