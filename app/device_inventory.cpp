/*
 * Takes one listing of the supported interfaces, folds it into one Device per physical device, and
 * answers which of them a filter picks. TakeInventory builds the snapshot, Matching narrows it to
 * pointers into that snapshot, and AsChosen copies a pick and aims it at the interface the filter
 * names. Texts are kept in UTF-8 for display and comparison, while openPath stays in UTF-16 for
 * the run that opens it.
 */
#include "app/device_inventory.h"

#include <cstdio>

#include "devices/device_manager.h"
#include "devices/device_table.h"
#include "base/text.h"

std::string Hex4(uint16_t value) {
  // Four hex digits and the terminator need five bytes, so a uint16_t fits whatever its value;
  // 0x23 becomes "0023".
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string Device::Label() const { return serial.empty() ? path : path + " [" + serial + "]"; }

std::string Device::Ids() const { return Hex4(vendorId) + ":" + Hex4(productId); }

bool Inventory::Overflows() const {
  return interfaceCount > static_cast<size_t>(DeviceTable::kCapacity);
}

Inventory TakeInventory(const std::atomic<bool>* stop) {
  bool complete = true;
  auto listed = DeviceManager::ListSupported(stop, &complete);
  const std::vector<FoundInterface>& interfaces = *listed;
  Inventory inventory;
  inventory.interfaces = listed;
  inventory.interfaceCount = interfaces.size();
  inventory.complete = complete;
  for (const PhysicalDevice& physical : GroupPhysicalDevices(interfaces)) {
    // The group's first interface speaks for the whole device: its path is what a run opens, and
    // its ids and identity are shown. front() needs a group with at least one interface.
    const size_t first = physical.interfaces.front();
    const FoundInterface& opened = interfaces[first];
    Device d;
    d.openPath = opened.path;
    d.path = base::Utf16ToUtf8(opened.path);
    d.vendorId = opened.vendorId;
    d.productId = opened.productId;
    d.serial = base::Utf16ToUtf8(opened.identity.serial);
    d.productName = base::Utf16ToUtf8(opened.identity.productName);
    d.plugging = base::Utf16ToUtf8(opened.identity.plugging);
    d.location = base::Utf16ToUtf8(physical.location.empty() ? opened.identity.location
                                                                 : physical.location);
    // A run's table holds the first kCapacity supported interfaces.
    for (size_t i : physical.interfaces) {
      d.interfaces.push_back(base::Utf16ToUtf8(interfaces[i].path));
      d.interfaceLocations.push_back(base::Utf16ToUtf8(interfaces[i].identity.location));
      // The index counts through the whole listing, not within this device, so a device can
      // straddle the limit: with a capacity of 4, interfaces 3 and 4 of one device give true and
      // false.
      d.interfacesInTable.push_back(i < static_cast<size_t>(DeviceTable::kCapacity));
    }
    d.inTable = d.interfacesInTable.front();
    inventory.devices.push_back(std::move(d));
  }
  return inventory;
}

namespace {

bool NamesInterface(const Device& d, const std::u16string& named) {
  for (const auto& path : d.interfaces) {
    if (base::EqualsIgnoringAsciiCase(base::Utf8ToUtf16(path), named)) return true;
  }
  return false;
}

}  // namespace

// The pointers lead into inventory.devices, so the inventory must outlive them and its device list
// must stay unchanged.
std::vector<const Device*> Matching(const Inventory& inventory, const DeviceFilter& filter) {
  std::vector<const Device*> matching;
  const std::u16string named = filter.device ? base::Utf8ToUtf16(*filter.device) : u"";
  for (const Device& d : inventory.devices) {
    if (filter.device && !NamesInterface(d, named)) continue;
    if (filter.serial && d.serial != *filter.serial) continue;
    if (filter.port) {
      bool at = d.location == *filter.port;
      for (const auto& location : d.interfaceLocations) at = at || location == *filter.port;
      if (!at) continue;
    }
    matching.push_back(&d);
  }
  return matching;
}

Device AsChosen(const Device& d, const DeviceFilter& filter) {
  Device copy = d;
  if (!filter.device) return copy;
  const std::u16string named = base::Utf8ToUtf16(*filter.device);
  for (size_t i = 0; i < d.interfaces.size(); ++i) {
    const std::string& path = d.interfaces[i];
    if (base::EqualsIgnoringAsciiCase(base::Utf8ToUtf16(path), named)) {
      copy.openPath = base::Utf8ToUtf16(path);
      copy.path = path;
      // The table flag has to move with the path, since another interface of the same device may
      // lie beyond the table. A name that matches nothing leaves the copy aimed at the first
      // interface.
      copy.inTable = d.interfacesInTable[i];
    }
  }
  return copy;
}
