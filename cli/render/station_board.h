// The station on a terminal: a board redrawn in place, with a row of counts,
// the last results, and one row per slot (the place a unit is plugged in),
// labelled by the slot (its location, shortened to the part that tells the
// slots apart) and the unit's serial number: its bar while it is written,
// then its result and what to do next (a failure stands out), until the unit
// is taken out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

  // A slot's place as the board names it: `slot` without the part that
  // every slot in `slots` begins with (cut after a separator), so that
  // "usb-0000:00:14.0-3.1" and "usb-0000:00:14.0-3.2" show as "3.1", "3.2".
  static std::string ShortSlot(const std::string& slot, const std::vector<std::string>& slots);

 private:
  static constexpr int kFirstSlotRow = 4;  // counts, then three last results
  static constexpr int kLastResults = 3;
  static constexpr int kMaxSlots = 50;

  // What a slot's row shows.
  struct Slot {
    enum class State { kEmpty, kWaiting, kDoneBefore, kSending, kComplete, kFailed, kRefused };
    std::string place;  // location, or the path where the system gives none
    std::string unit;   // serial number, or the path
    State state = State::kEmpty;
    BoardRowFigures figures;
    std::string word;  // the reason, or the earlier result
  };

  // Leaves the board as drawn and draws no more: lines go below it.
  void Close();
  // The slot's row for the device, with the unit in it; -1 when the board
  // has no room for another slot.
  int RowFor(const Device& device);
  void Draw(int row);
  // The slots' labels, shortened anew when a new slot changes them.
  void Relabel();
  // One more of the last results, shown newest first.
  void Result(const std::string& text);

  bool open_ = true;
  std::map<std::string, int> rows_;  // slot place -> row
  std::map<int, Slot> slots_;        // row -> slot
  std::map<int, std::string> labels_;  // row -> the slot's short place
  std::deque<std::string> last_;
  std::unordered_map<uint64_t, int> running_;  // units being written -> row
};
