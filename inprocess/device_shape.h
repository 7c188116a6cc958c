// What an in-process HID device is to the bus that holds it, whatever
// answers its writes: its IDs, its interfaces, its identity, and when it is
// there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/report.h"

namespace inprocess {

// A report such a device takes or sends (report ID apart).
using ReportBytes = std::array<uint8_t, kReportLength>;

// The longest serial number, product name or location a device may have.
inline constexpr size_t kMaxIdentityText = 126;

struct DeviceShape {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int interfaces = 1;      // HID interfaces of the device, each with its own path
  uint32_t frameMs = 0;    // input reports leave at the next multiple of this (USB frames)
  uint32_t replugMs = 0;   // after an unplug the device comes back this much later (0: stays away)
  uint32_t appearMs = 0;   // plugged in this long after the device is made
  bool attributesFail = false;  // its vendor/product query fails
  uint32_t openError = 0;       // opening it fails with this code (5: no permission)
  // Identity; unset parts take the defaults of InProcessDevice::IdentityOf.
  std::optional<std::string> serial;
  std::optional<std::string> productName;
  std::optional<std::string> location;
  // What tells this plugging of the device from any other; unset: the bus
  // makes one up for it, never the same twice (inprocess/plugging.h).
  std::optional<std::string> plugging;
};

}  // namespace inprocess
