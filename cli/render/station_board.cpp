#include "station_board.h"

#include "output.h"

namespace {

std::string SlotOf(const Device& d) { return d.location.empty() ? d.path : d.location; }
std::string LabelOf(const Device& d) { return d.serial.empty() ? d.path : d.serial; }

}  // namespace

StationBoard::StationBoard(bool enabled) : enabled_(enabled) {
  if (enabled_) out::OpenBoard(kFirstSlotRow);
}

StationBoard::~StationBoard() { Close(); }

void StationBoard::Close() {
  if (enabled_) out::CloseBoard();
  enabled_ = false;
}

int StationBoard::RowFor(const Device& device) {
  if (!enabled_) return -1;
  const std::string slot = SlotOf(device);
  const auto known = slots_.find(slot);
  if (known != slots_.end()) {
    occupied_[known->second] = true;
    return known->second;
  }
  int row = -1;
  if (static_cast<int>(slots_.size()) < kMaxSlots) {
    row = kFirstSlotRow + static_cast<int>(slots_.size());
    out::GrowBoard(row + 1);
  } else {
    // Every row taken: an empty slot's row serves the new one.
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (!occupied_[it->second]) {
        row = it->second;
        slots_.erase(it);
        break;
      }
    }
    if (row < 0) return -1;
  }
  slots_[slot] = row;
  occupied_[row] = true;
  return row;
}

void StationBoard::Show(const Device& device, const std::string& state) {
  const int row = RowFor(device);
  if (row >= 0) out::DrawRow(row, LabelOf(device) + "  " + state);
}

void StationBoard::Empty(const Device& device) {
  if (!enabled_) return;
  const auto it = slots_.find(SlotOf(device));
  if (it == slots_.end()) return;
  occupied_[it->second] = false;
  out::DrawRow(it->second, it->first + "  (empty)");
}

void StationBoard::Counts(const std::string& text) {
  if (enabled_) out::DrawRow(0, text);
}

void StationBoard::Result(const std::string& text) {
  if (!enabled_) return;
  last_.push_front(text);
  if (last_.size() > static_cast<size_t>(kLastResults)) last_.pop_back();
  for (size_t i = 0; i < last_.size(); ++i) out::DrawRow(1 + static_cast<int>(i), last_[i]);
}
