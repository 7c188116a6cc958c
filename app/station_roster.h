// The units a station knows: one per plugging of a supported device, from the
// moment it is listed until it is gone. A unit that is done (its result is
// in) stays done for as long as it stays plugged in; plugged in again it is a
// new plugging and so a new unit.
//
// A unit is gone once two whole listings in a row have missed it: a listing
// the bus could not give whole says nothing of what it did not list, and one
// missed look (a node whose identity could not be read just then) does not
// make a unit that is still there a new one when it is seen again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/device_inventory.h"

// What a station's records pair a unit by: the system's identity of its
// plugging, or, where the system gives none, its path, serial number and
// location (which a unit replugged into the same port has again).
std::string UnitKey(const Device& device);

struct StationUnit {
  enum class State {
    kIgnored,  // not one the station serves (--serial, --port)
    kWaiting,  // to be written when a run is free (or its open is retried)
    kRunning,
    kDone,  // its result is in: not written again while it stays plugged in
  };
  uint64_t number = 0;  // 1, 2, ... in the order the station first listed them
  std::string key;      // UnitKey
  Device device;
  uint64_t seenMs = 0;  // when first listed
  State state = State::kWaiting;
  bool present = true;
  int missed = 0;          // whole listings in a row that missed it
  bool started = false;    // its start is recorded
  uint64_t retryAtMs = 0;  // a waiting unit is not tried before this
};

class StationRoster {
 public:
  struct Changes {
    std::vector<StationUnit*> arrived;  // new units, in the listing's order
    std::vector<StationUnit*> left;     // units now gone
  };
  // Compares the devices listed now with the units known.
  Changes Update(const Inventory& inventory, uint64_t nowMs);
  // Drops a unit that is gone and whose run (if any) is over.
  void Forget(uint64_t number);
  StationUnit* Find(uint64_t number);
  const StationUnit* Find(uint64_t number) const;
  // Units in the order they came.
  const std::map<uint64_t, std::unique_ptr<StationUnit>>& Units() const { return units_; }

 private:
  std::map<uint64_t, std::unique_ptr<StationUnit>> units_;  // by number
  std::map<std::string, uint64_t> byKey_;                   // key -> number
  uint64_t lastNumber_ = 0;
};
