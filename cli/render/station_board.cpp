/*
 * Maps each slot to a board row and draws the station's events there. Arrived, Started and
 * refusals find or assign the row through RowFor; a run remembers its row, so Progressed and
 * Finished need no new lookup. Left frees a slot without forgetting it. Row 0 holds the counts and
 * the rows just below it the last results.
 */
#include "station_board.h"

#include <cstdio>

#include "output.h"

namespace {

std::string SlotOf(const Device& d) { return d.location.empty() ? d.path : d.location; }
std::string LabelOf(const Device& d) { return d.serial.empty() ? d.path : d.serial; }
// "12:34:56" of a record's time.
std::string ClockOf(const std::string& time) { return time.size() >= 19 ? time.substr(11, 8) : time; }

}  // namespace

StationBoard::StationBoard() { out::OpenBoard(kFirstSlotRow); }

StationBoard::~StationBoard() { Close(); }

void StationBoard::Close() {
  if (open_) out::CloseBoard();
  open_ = false;
}

void StationBoard::Concluded(const Verdict&) { Close(); }

// Marks the slot occupied as a side effect, so call it only for a device that is there. A known
// slot keeps its row. A new one gets the next row while there is room: the first slot gets row 4
// and the board grows to 5 rows, the 50th gets row 53. After that it takes over the row of an
// empty slot, the first in the order of slot names.
int StationBoard::RowFor(const Device& device) {
  if (!open_) return -1;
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
        // The old slot's entry goes before the new one is added, so no two slots share a row and
        // the map stays at kMaxSlots.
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

void StationBoard::Result(const std::string& text) {
  if (!open_) return;
  last_.push_front(text);
  if (last_.size() > static_cast<size_t>(kLastResults)) last_.pop_back();
  // Every result moves down one row when a new one comes in front, so all of them are redrawn,
  // from row 1 on.
  for (size_t i = 0; i < last_.size(); ++i) out::DrawRow(1 + static_cast<int>(i), last_[i]);
}

void StationBoard::Started(const StartEvent& e) {
  Run& run = runs_[e.run];
  // The row may be -1 when every slot is taken; the run is then kept without being drawn, and its
  // result still reaches the last results.
  run.row = RowFor(*e.device);
  run.figures.totalBlocks = BlocksOf(e.image);
}

void StationBoard::Progressed(const ProgressEvent& e) {
  const auto it = runs_.find(e.run);
  if (it == runs_.end() || it->second.row < 0) return;
  BoardRowFigures& f = it->second.figures;
  f.percent = e.percent;
  f.blocks = e.blocks;
  f.seconds = e.seconds;
  f.state = "sending";
  out::DrawRow(it->second.row, BoardRow(LabelOf(*e.device), f));
}

void StationBoard::Finished(const ResultEvent& e) {
  const std::string state = e.reason ? e.reason : e.result;
  // An unknown unit comes from the log and has no device to point to, so it must return before
  // e.device is dereferenced; its name comes from the identity.
  if (e.result == "unknown") {
    Result(ClockOf(e.time) + " " + e.identity.serial + " unknown");
    return;
  }
  const Device& device = *e.device;
  if (e.result == "refused") {
    Show(device, "refused: " + state);
    Result(ClockOf(e.time) + " " + LabelOf(device) + " refused: " + state);
    return;
  }
  const auto it = runs_.find(e.run);
  if (it != runs_.end() && it->second.row >= 0) {
    BoardRowFigures f = it->second.figures;
    // As the window's bar after its box: back at 0.
    f.percent = 0;
    f.seconds = e.seconds.value_or(0);
    f.state = state;
    out::DrawRow(it->second.row, BoardRow(LabelOf(device), f));
  }
  // Erased only after its figures are drawn. The slot's row stays occupied until Left.
  if (it != runs_.end()) runs_.erase(it);
  char seconds[32] = "";
  if (e.seconds) std::snprintf(seconds, sizeof seconds, " %.1f s", *e.seconds);
  Result(ClockOf(e.time) + " " + LabelOf(device) + " " + state + seconds);
}

void StationBoard::Arrived(const UnitEvent& e) {
  Show(*e.device, e.earlier ? "done before: " + *e.earlier : std::string("waiting"));
}

void StationBoard::Left(const UnitEvent& e) {
  if (!open_) return;
  const auto it = slots_.find(SlotOf(*e.device));
  if (it == slots_.end()) return;
  // The slot keeps its entry, so a unit plugged in there again gets the same row unless another
  // slot has taken it meanwhile.
  occupied_[it->second] = false;
  out::DrawRow(it->second, it->first + "  (empty)");
}

void StationBoard::Counted(const CountsEvent& e) {
  if (!open_) return;
  out::DrawRow(0, "station " + e.host + ": " + std::to_string(e.complete) + " complete, " +
                      std::to_string(e.failed) + " failed, " + std::to_string(e.refused) +
                      " refused; " + std::to_string(e.running) + " in progress, " +
                      std::to_string(e.waiting) + " waiting");
}
