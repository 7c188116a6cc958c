// What is on the HID bus when no supported device is: how many interfaces,
// and the vendor:product pairs of the devices this build does not serve, so
// that a user told "Devices not connected." learns whether the device is
// missing, or present with another vendor ID than the build's.
#pragma once

#include <cstddef>
#include <vector>

#include "devices/device_table.h"
#include "platform/hid_bus.h"

struct HidSurvey {
  size_t interfaces = 0;                   // every HID interface listed
  std::vector<platform::HidIds> others;    // distinct pairs not served, the first kMaxOthers
  size_t otherPairs = 0;                   // distinct pairs not served, in all
  static constexpr size_t kMaxOthers = 3;
};

// Walks the active bus once; the catalogue says what is served.
HidSurvey SurveyHidBus(const DeviceTable& catalogue);
