// How the command line's options choose devices.
#pragma once

#include "app/device_inventory.h"
#include "arguments.h"

// --device, --serial and --port, as a choice among the devices present.
DeviceFilter FilterOf(const Arguments& args);
