// Discovery: walks the present HID interfaces and appends a found record for
// each one whose vendor and product ID a catalogue entry matches.
#pragma once

#include <string>
#include <string_view>

#include "devices/device_table.h"

// Appends to `found` (does not clear it); reads `catalogue` only.
void EnumerateHidDevices(DeviceTable& found, const DeviceTable& catalogue);

// The short instance identifier cut out of a device path: the 7 characters
// after the first '&' of the piece between the last two '#'; "0" when the
// path has no such piece or the piece no '&'.
std::u16string InstanceIdFromPath(std::u16string_view path);
