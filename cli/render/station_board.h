// The station on a terminal: a board redrawn in place, with a row of counts,
// the last results, and one row per slot (the place a unit is plugged in):
// the unit there, its bar while it is written, then its state, until it is
// taken out.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "app/device_inventory.h"

class StationBoard {
 public:
  // Off (every call does nothing, RowFor gives -1) unless `enabled`.
  explicit StationBoard(bool enabled);
  ~StationBoard();

  bool Enabled() const { return enabled_; }
  // Leaves the board as drawn and draws no more: lines go below it.
  void Close();
  // The row of the slot the device sits in, for its progress; -1 when the
  // board is off or has no room for another slot.
  int RowFor(const Device& device);
  // The slot's row with a state in words.
  void Show(const Device& device, const std::string& state);
  // The unit was taken out.
  void Empty(const Device& device);
  void Counts(const std::string& text);
  // One more of the last results, shown newest first.
  void Result(const std::string& text);

 private:
  static constexpr int kFirstSlotRow = 4;  // counts, then three last results
  static constexpr int kLastResults = 3;
  static constexpr int kMaxSlots = 50;

  bool enabled_;
  std::map<std::string, int> slots_;  // slot (location or path) -> row
  std::map<int, bool> occupied_;      // row -> a unit is in the slot
  std::deque<std::string> last_;
};
