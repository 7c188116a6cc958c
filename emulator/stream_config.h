// A fixture slot that units are plugged into one after another, as an
// operator on a line does: what the emulator's options say of it.
//
//   arrive-every=MS   a new unit is plugged in every MS (the first at
//                     appear-ms, 0 by default); the one before it is taken
//                     out first if it is still in
//   stay-ms=MS        each unit is taken out MS after it came (at most
//                     arrive-every; by default when the next one comes)
//   swap-ms=MS        instead of a fixed pace: each unit is taken out as soon
//                     as the program is done with it (it opened the unit and
//                     has had it closed again for 20 ms: a reconnection
//                     opens it again at once) or the unit went away by itself
//                     (an unplug fault), and the next one is in MS later;
//                     stay-ms then takes out a unit the program leaves alone
//   units=N           units the slot gets in all (default: no end)
//
// Each unit is a device of its own, with the slot's options: its serial
// number is the slot's with "-K" behind it (K = 1, 2, ...), its seed differs,
// and received=PATH gets ".K"; it sits at the slot's place and path, as a
// unit in the same port gets the same node again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emulator {

struct StreamConfig {
  uint32_t arriveEveryMs = 0;
  uint32_t stayMs = 0;
  bool swap = false;
  uint32_t swapMs = 0;
  uint64_t units = 0;  // 0: no end
  bool Enabled() const { return arriveEveryMs > 0 || swap; }
};

// True when `key` is one of the options above.
bool IsStreamKey(std::string_view key);
// Stores one of them; false for a value it does not take.
bool ParseStreamKey(std::string_view key, std::string_view value, StreamConfig& stream);
// The options of one device taken together; false with `error` set when they
// do not fit each other.
bool CheckStream(const StreamConfig& stream, std::string& error);

}  // namespace emulator
