// Parsing of a hidraw node's sysfs uevent file. The kernel writes one
// KEY=value line per property; HID_ID=BBBB:VVVVVVVV:PPPPPPPP holds the bus
// type, the vendor ID and the product ID in hexadecimal; HID_NAME the product
// name, HID_PHYS the place on the bus ("usb-0000:00:14.0-1/input0") and
// HID_UNIQ the serial number, each possibly empty or absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::linux_hid {

struct UeventIds {
  uint32_t bus = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // Identity texts, printable ASCII/UTF-8 only: a control character ends
  // nothing but is dropped, so a text never carries garbage to a terminal.
  std::string name;
  std::string phys;
  std::string uniq;
};

// False when the text holds no well-formed HID_ID line.
bool ParseHidUevent(std::string_view text, UeventIds& ids);

}  // namespace platform::linux_hid
