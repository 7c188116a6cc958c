/*
 * Builds the list of devices that the commands show and choose from. TakeInventory lists the
 * supported interfaces, groups them into physical devices and converts each one's texts to UTF-8;
 * Matching then filters the devices by the options given. A group names its interfaces by their
 * position in the listed order, and the inventory keeps that same list for the runs.
 */
#include "inventory.h"

#include <cstdio>

#include "devices/device_manager.h"
#include "devices/enumerate.h"
#include "json_writer.h"
#include "output.h"
#include "platform/text.h"

std::string Hex4(uint16_t value) {
  char text[8];
  // Padded with zeros to four lowercase digits: 0x23 gives "0023".
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string Device::Label() const { return serial.empty() ? path : path + " [" + serial + "]"; }

std::string Device::Ids() const { return Hex4(vendorId) + ":" + Hex4(productId); }

bool Inventory::Overflows() const {
  return interfaceCount > static_cast<size_t>(DeviceTable::kCapacity);
}

Inventory TakeInventory() {
  auto listed = DeviceManager::ListSupported();
  const std::vector<FoundInterface>& interfaces = *listed;
  Inventory inventory;
  inventory.interfaces = listed;
  inventory.interfaceCount = interfaces.size();
  for (const PhysicalDevice& physical : GroupPhysicalDevices(interfaces)) {
    // Needs each group to hold at least one interface; the first supplies the path to open and the
    // device's identity.
    const size_t first = physical.interfaces.front();
    const FoundInterface& opened = interfaces[first];
    Device d;
    d.openPath = opened.path;
    d.path = out::Utf8(opened.path);
    d.vendorId = opened.vendorId;
    d.productId = opened.productId;
    d.serial = out::Utf8(opened.identity.serial);
    d.productName = out::Utf8(opened.identity.productName);
    // The first interface's location stands in when the group has none of its own.
    d.location = physical.location.empty() ? out::Utf8(opened.identity.location)
                                           : out::Utf8(physical.location);
    for (size_t i : physical.interfaces) {
      d.interfaces.push_back(out::Utf8(interfaces[i].path));
      d.interfaceLocations.push_back(out::Utf8(interfaces[i].identity.location));
    }
    // A run's table holds the first kCapacity supported interfaces.
    d.inTable = first < static_cast<size_t>(DeviceTable::kCapacity);
    inventory.devices.push_back(std::move(d));
  }
  return inventory;
}

// A device must pass each option given. The pointers lead into inventory.devices, so they hold
// only while the inventory lives and that vector is unchanged.
std::vector<const Device*> Matching(const Inventory& inventory, const Arguments& args) {
  std::vector<const Device*> matching;
  for (const Device& d : inventory.devices) {
    if (args.device) {
      // The interface named, as the channel compares paths.
      bool named = false;
      for (const auto& path : d.interfaces) {
        named = named || platform::EqualsIgnoringAsciiCase(platform::Utf8ToUtf16(path),
                                                           platform::Utf8ToUtf16(*args.device));
      }
      if (!named) continue;
    }
    // Compared exactly, case included, unlike the path above.
    if (args.serial && d.serial != *args.serial) continue;
    if (args.port) {
      // The port may be the device's location or that of one of its interfaces.
      bool at = d.location == *args.port;
      for (const auto& location : d.interfaceLocations) at = at || location == *args.port;
      if (!at) continue;
    }
    matching.push_back(&d);
  }
  return matching;
}

void AddIdentity(JsonLine& line, const Device& d) {
  line.Add("path", d.path)
      .Add("vendor_id", Hex4(d.vendorId))
      .Add("product_id", Hex4(d.productId))
      .Add("serial", d.serial)
      .Add("product_name", d.productName)
      .Add("location", d.location);
}
