#include "app/station_roster.h"

#include <set>

namespace {

// Whole listings in a row that must miss a unit before it counts as gone.
constexpr int kMissesToLeave = 2;

}  // namespace

std::string UnitKey(const Device& d) {
  if (!d.plugging.empty()) return d.plugging;
  // Parts joined by a character no path, serial number or location holds.
  std::string key = d.path;
  key += '\x1f';
  key += d.serial;
  key += '\x1f';
  key += d.location;
  return key;
}

StationRoster::Changes StationRoster::Update(const Inventory& inventory, uint64_t nowMs) {
  Changes changes;
  std::set<uint64_t> listed;
  for (const Device& d : inventory.devices) {
    const std::string key = UnitKey(d);
    const auto known = byKey_.find(key);
    if (known != byKey_.end()) {
      StationUnit& unit = *units_.at(known->second);
      unit.missed = 0;
      listed.insert(unit.number);
      continue;
    }
    auto unit = std::make_unique<StationUnit>();
    unit->number = ++lastNumber_;
    unit->key = key;
    unit->device = d;
    unit->seenMs = nowMs;
    listed.insert(unit->number);
    changes.arrived.push_back(unit.get());
    byKey_[key] = unit->number;
    units_[unit->number] = std::move(unit);
  }
  if (!inventory.complete) return changes;
  for (auto& [number, unit] : units_) {
    if (!unit->present || listed.count(number)) continue;
    if (++unit->missed < kMissesToLeave) continue;
    unit->present = false;
    // Gone: the same key seen again is a new plugging (where the system
    // gives no identity of its own for one).
    byKey_.erase(unit->key);
    changes.left.push_back(unit.get());
  }
  return changes;
}

void StationRoster::Forget(uint64_t number) {
  const auto it = units_.find(number);
  if (it == units_.end()) return;
  if (it->second->present) byKey_.erase(it->second->key);
  units_.erase(it);
}

StationUnit* StationRoster::Find(uint64_t number) {
  const auto it = units_.find(number);
  return it == units_.end() ? nullptr : it->second.get();
}

const StationUnit* StationRoster::Find(uint64_t number) const {
  const auto it = units_.find(number);
  return it == units_.end() ? nullptr : it->second.get();
}
