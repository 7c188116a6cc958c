// The station on a terminal: a board redrawn in place, with a row of counts,
// the last results, and one row per slot (the place a unit is plugged in):
// the unit there, its bar while it is written, then its state, until it is
// taken out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>

#include "board_row.h"
#include "renderer.h"

class StationBoard final : public Renderer {
 public:
  StationBoard();   // draws the board's first rows
  ~StationBoard();  // leaves it as drawn

  void Concluded(const Verdict& v) override;
  void Started(const StartEvent& e) override;
  void Progressed(const ProgressEvent& e) override;
  void Finished(const ResultEvent& e) override;
  void Arrived(const UnitEvent& e) override;
  void Left(const UnitEvent& e) override;
  void Counted(const CountsEvent& e) override;

 private:
  static constexpr int kFirstSlotRow = 4;  // counts, then three last results
  static constexpr int kLastResults = 3;
  static constexpr int kMaxSlots = 50;

  // Leaves the board as drawn and draws no more: lines go below it.
  void Close();
  // The row of the slot the device sits in; -1 when the board has no room
  // for another slot.
  int RowFor(const Device& device);
  // The slot's row with a state in words.
  void Show(const Device& device, const std::string& state);
  // One more of the last results, shown newest first.
  void Result(const std::string& text);

  bool open_ = true;
  std::map<std::string, int> slots_;  // slot (location or path) -> row
  std::map<int, bool> occupied_;      // row -> a unit is in the slot
  std::deque<std::string> last_;
  struct Run {
    int row = -1;
    BoardRowFigures figures;
  };
  std::unordered_map<uint64_t, Run> runs_;  // units being written, by number
};
