/*
 * Reads a fixture slot's options in two stages. ParseStreamKey stores one value at a time and
 * checks only its own range; CheckStream then judges the combination, so it has to run after the
 * last option is stored.
 */
#include "emulator/stream_config.h"

#include <charconv>

namespace emulator {
namespace {

constexpr uint64_t kMaxMs = 600000;
constexpr uint64_t kMaxUnits = 100000000;

bool ParseNumber(std::string_view text, uint64_t max, uint64_t& value) {
  uint64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end-pointer test refuses trailing text, so "5x" fails though 5 was read; value is written
  // only on success.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v > max) {
    return false;
  }
  value = v;
  return true;
}

}  // namespace

bool IsStreamKey(std::string_view key) {
  return key == "arrive-every" || key == "stay-ms" || key == "swap-ms" || key == "units";
}

bool ParseStreamKey(std::string_view key, std::string_view value, StreamConfig& stream) {
  uint64_t n = 0;
  if (key == "units") {
    // Zero is refused because a stored 0 means no end.
    if (!ParseNumber(value, kMaxUnits, n) || n == 0) return false;
    stream.units = n;
    return true;
  }
  if (!ParseNumber(value, kMaxMs, n)) return false;
  if (key == "arrive-every") {
    if (n == 0) return false;
    stream.arriveEveryMs = static_cast<uint32_t>(n);
  } else if (key == "stay-ms") {
    if (n == 0) return false;
    stream.stayMs = static_cast<uint32_t>(n);
  } else if (key == "swap-ms") {
    // The flag marks the option as given, since swap-ms=0 is a valid delay.
    stream.swap = true;
    stream.swapMs = static_cast<uint32_t>(n);
  } else {
    return false;
  }
  return true;
}

bool CheckStream(const StreamConfig& s, std::string& error) {
  if (!s.Enabled()) {
    if (s.stayMs > 0 || s.units > 0) {
      error = "stay-ms and units belong to a slot: give arrive-every or swap-ms too";
      return false;
    }
    return true;
  }
  if (s.swap && s.arriveEveryMs > 0) {
    error = "arrive-every and swap-ms exclude each other";
    return false;
  }
  // Equal times pass: 10 and 10 fit, 11 and 10 do not.
  if (s.arriveEveryMs > 0 && s.stayMs > s.arriveEveryMs) {
    error = "stay-ms is longer than arrive-every: a slot holds one unit at a time";
    return false;
  }
  return true;
}

}  // namespace emulator
