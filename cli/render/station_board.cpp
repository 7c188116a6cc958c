#include "station_board.h"

#include <cstdio>
#include <iterator>

#include "app/run_observer.h"
#include "output.h"

namespace {

std::string PlaceOf(const Device& d) { return d.location.empty() ? d.path : d.location; }
std::string UnitOf(const Device& d) { return d.serial.empty() ? d.path : d.serial; }
// "12:34:56" of a record's time.
std::string ClockOf(const std::string& time) {
  return time.size() >= 19 ? time.substr(11, 8) : time;
}
bool Separator(char c) { return c == '-' || c == '.' || c == ':' || c == '/' || c == '_'; }

}  // namespace

std::string StationBoard::ShortSlot(const std::string& slot,
                                    const std::vector<std::string>& slots) {
  // One slot alone is named in full: there is nothing to tell it apart from.
  if (slots.size() < 2) return slot;
  // The longest beginning every slot shares...
  size_t common = slots.front().size();
  for (const std::string& other : slots) {
    size_t i = 0;
    while (i < common && i < other.size() && other[i] == slots.front()[i]) ++i;
    common = i;
  }
  // ...cut after its last separator, and never to nothing.
  size_t cut = 0;
  for (size_t i = 0; i < common; ++i) {
    if (Separator(slots.front()[i])) cut = i + 1;
  }
  for (const std::string& other : slots) {
    if (other.size() <= cut) cut = 0;
  }
  return slot.size() > cut ? slot.substr(cut) : slot;
}

StationBoard::StationBoard() { out::OpenBoard(kFirstSlotRow); }

StationBoard::~StationBoard() { Close(); }

void StationBoard::Close() {
  if (open_) out::CloseBoard();
  open_ = false;
}

void StationBoard::Concluded(const Verdict&) { Close(); }

int StationBoard::RowFor(const Device& device) {
  if (!open_) return -1;
  const std::string place = PlaceOf(device);
  int row = -1;
  if (const auto known = rows_.find(place); known != rows_.end()) {
    row = known->second;
  } else if (static_cast<int>(rows_.size()) < kMaxSlots) {
    row = kFirstSlotRow + static_cast<int>(rows_.size());
    out::GrowBoard(row + 1);
  } else {
    // Every row taken: an empty slot's row serves the new one.
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
      if (slots_[it->second].state == Slot::State::kEmpty) {
        row = it->second;
        rows_.erase(it);
        break;
      }
    }
    if (row < 0) return -1;
  }
  if (rows_.emplace(place, row).second) {
    slots_[row] = Slot{};
    slots_[row].place = place;
    Relabel();
  }
  slots_[row].unit = UnitOf(device);
  return row;
}

void StationBoard::Relabel() {
  std::vector<std::string> places;
  for (const auto& [place, row] : rows_) places.push_back(place);
  for (const auto& [place, row] : rows_) {
    std::string label = ShortSlot(place, places);
    if (labels_[row] == label) continue;
    labels_[row] = std::move(label);
    Draw(row);
  }
}

void StationBoard::Draw(int row) {
  const Slot& slot = slots_[row];
  const std::string label = labels_[row] + "  ";
  const std::string unit = label + slot.unit;
  using State = Slot::State;
  switch (slot.state) {
    case State::kEmpty:
      out::DrawRow(row, labels_[row] + "  (empty)");
      break;
    case State::kWaiting:
      out::DrawRow(row, unit + "  waiting");
      break;
    case State::kDoneBefore:
      out::DrawRow(row, unit + "  done before: " + slot.word + "; not written again");
      break;
    case State::kSending:
    case State::kComplete:
      out::DrawRow(row, BoardRow(label, slot.unit, slot.figures));
      break;
    case State::kFailed: {
      // The words first: a narrow terminal cuts the figures, never what to do.
      char figures[64];
      std::snprintf(figures, sizeof figures, "  %d%%  %d/%d blocks", slot.figures.percent,
                    slot.figures.blocks, slot.figures.totalBlocks);
      out::DrawRow(row,
                   unit + "  FAILED " + slot.word +
                       ": take it out, plug it in again to write it again" + figures,
                   true);
      break;
    }
    case State::kRefused:
      out::DrawRow(row, unit + "  REFUSED " + slot.word + ": take it out");
      break;
  }
}

void StationBoard::Result(const std::string& text) {
  if (!open_) return;
  last_.push_front(text);
  if (last_.size() > static_cast<size_t>(kLastResults)) last_.pop_back();
  for (size_t i = 0; i < last_.size(); ++i) out::DrawRow(1 + static_cast<int>(i), last_[i]);
}

void StationBoard::Started(const StartEvent& e) {
  const int row = RowFor(*e.device);
  if (row < 0) return;
  running_[e.run] = row;
  Slot& slot = slots_[row];
  slot.state = Slot::State::kSending;
  slot.figures = BoardRowFigures{};
  slot.figures.totalBlocks = BlocksOf(e.image);
  slot.figures.state = "sending";
  Draw(row);
}

void StationBoard::Progressed(const ProgressEvent& e) {
  const auto it = running_.find(e.run);
  if (it == running_.end()) return;
  BoardRowFigures& f = slots_[it->second].figures;
  f.percent = e.percent;
  f.blocks = e.blocks;
  f.seconds = e.seconds;
  Draw(it->second);
}

void StationBoard::Finished(const ResultEvent& e) {
  const std::string word = e.reason ? e.reason : e.result;
  if (e.result == "unknown") {
    Result(ClockOf(e.time) + " " + e.identity.serial + " unknown");
    return;
  }
  const Device& device = *e.device;
  if (e.result == "refused") {
    if (const int row = RowFor(device); row >= 0) {
      slots_[row].state = Slot::State::kRefused;
      slots_[row].word = word;
      Draw(row);
    }
    Result(ClockOf(e.time) + " " + UnitOf(device) + " refused: " + word);
    return;
  }
  if (const auto it = running_.find(e.run); it != running_.end()) {
    Slot& slot = slots_[it->second];
    running_.erase(it);
    // The blocks the result counts, so that the row and the result agree.
    BoardRowFigures& f = slot.figures;
    if (e.blocks && e.totalBlocks) {
      f.blocks = *e.blocks;
      f.totalBlocks = *e.totalBlocks;
    }
    f.percent = ProgressPercent(f.blocks, f.totalBlocks);
    f.seconds = e.seconds.value_or(0);
    f.state = word + ": take it out";
    slot.state = e.reason ? Slot::State::kFailed : Slot::State::kComplete;
    slot.word = word;
    Draw(rows_[slot.place]);
  }
  char seconds[32] = "";
  if (e.seconds) std::snprintf(seconds, sizeof seconds, " %.1f s", *e.seconds);
  Result(ClockOf(e.time) + " " + UnitOf(device) + " " + word + seconds);
}

void StationBoard::Arrived(const UnitEvent& e) {
  const int row = RowFor(*e.device);
  if (row < 0) return;
  Slot& slot = slots_[row];
  slot.state = e.earlier ? Slot::State::kDoneBefore : Slot::State::kWaiting;
  slot.word = e.earlier.value_or("");
  Draw(row);
}

void StationBoard::Left(const UnitEvent& e) {
  if (!open_) return;
  const auto it = rows_.find(PlaceOf(*e.device));
  if (it == rows_.end()) return;
  slots_[it->second].state = Slot::State::kEmpty;
  // A run still going there ends by itself; its result goes to the last
  // results, not to a slot that is empty now or has the next unit.
  for (auto run = running_.begin(); run != running_.end();) {
    run = run->second == it->second ? running_.erase(run) : std::next(run);
  }
  Draw(it->second);
}

void StationBoard::Counted(const CountsEvent& e) {
  if (!open_) return;
  out::DrawRow(0, "station " + e.host + ": " + std::to_string(e.complete) + " complete, " +
                      std::to_string(e.failed) + " failed, " + std::to_string(e.refused) +
                      " refused; " + std::to_string(e.running) + " in progress, " +
                      std::to_string(e.waiting) + " waiting");
}
