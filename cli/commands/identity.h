// How the command line names devices: the choice its options make, and a
// device's identity on a JSON line.
#pragma once

#include "app/device_inventory.h"
#include "arguments.h"

// --device, --serial and --port, as a choice among the devices present.
DeviceFilter FilterOf(const Arguments& args);

class JsonLine;
// The device's identity on a JSON line: path, vendor_id, product_id,
// serial, product_name, location.
void AddIdentity(JsonLine& line, const Device& device);
