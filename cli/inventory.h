// The supported devices present, as the command line shows and chooses them:
// interfaces grouped into physical devices, each with its identity, and
// whether the device table of one run can serve it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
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
  bool inTable = true;  // its interface is among those one run's table holds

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

Inventory TakeInventory();

// The devices that --device, --serial and --port (all that are given) pick;
// every device when none is given.
std::vector<const Device*> Matching(const Inventory& inventory, const Arguments& args);

std::string Hex4(uint16_t value);

class JsonLine;
// The device's identity on a JSON line: path, vendor_id, product_id,
// serial, product_name, location.
void AddIdentity(JsonLine& line, const Device& device);
