// The supported devices present, as the front ends show them and choose among
// them: interfaces grouped into physical devices, each with its identity,
// and whether the device table of one run can serve it. The command line's
// --device, --serial and --port and the window's chooser pick from the same
// list, and a run opens the chosen device from it (UpgradeRun::UseDiscovery).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/enumerate.h"

struct Device {
  std::u16string openPath;  // the interface a run opens: the device's first
  std::string path;         // the same, in UTF-8
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serial;
  std::string productName;
  std::string location;                         // the device's, without "/inputN"
  std::vector<std::string> interfaces;          // every interface path, in bus order
  std::vector<std::string> interfaceLocations;  // their locations, in the same order
  std::vector<bool> interfacesInTable;          // each among those one run's table holds
  bool inTable = true;  // the interface a run opens is among those one run's table holds

  // How lines name the device: its path, and its serial number when it has one.
  std::string Label() const;
  // "1209:0023"
  std::string Ids() const;
};

struct Inventory {
  std::vector<Device> devices;
  size_t interfaceCount = 0;  // supported interfaces present
  // The interfaces as listed, for the runs: they open what was chosen
  // without walking the interfaces again.
  std::shared_ptr<const std::vector<FoundInterface>> interfaces;
  // More supported interfaces than the device table of one run holds.
  bool Overflows() const;
};

// `stop` ends the walk early (a user's interrupt); the inventory then holds
// what was found before.
Inventory TakeInventory(const std::atomic<bool>* stop = nullptr);

// A choice among the devices present; every part that is given must match
// (exact texts; a device path as the channel compares paths).
struct DeviceFilter {
  std::optional<std::string> device;  // one of the device's interface paths
  std::optional<std::string> serial;
  std::optional<std::string> port;  // the device's location or one of its interfaces'
  bool Chosen() const { return device || serial || port; }
};

// The devices the filter picks, in the inventory's order; every device when
// it names nothing.
std::vector<const Device*> Matching(const Inventory& inventory, const DeviceFilter& filter);

// The device as chosen: with a device path in the filter, the interface it
// names is the one a run opens (and whether the table holds it says inTable).
Device AsChosen(const Device& device, const DeviceFilter& filter);

std::string Hex4(uint16_t value);
