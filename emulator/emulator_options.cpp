/*
 * Turns one option string into a list of emulator entries, in layers: the text is cut at ';' into
 * devices, a device at ',' into items, and an item at its first '=' into key and value. A chain of
 * key tests passes each value to a small parser for its kind, and the first bad item ends the
 * whole parse with an error text. Checks that involve several options wait until the last item has
 * been read, so items may come in any order. The caller's list is replaced only after the whole
 * string was accepted.
 */
#include "emulator/emulator_options.h"

#include <charconv>
#include <cstdlib>

#include "record/replay_expansion.h"

namespace emulator {
namespace {

// Keeps empty parts, so n separators give n + 1 parts: "a,,b" becomes "a", "" and "b", and an
// empty text gives one empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // After a trailing separator `start` equals the text's size, which substr still accepts and
    // answers with an empty view.
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Takes decimal or 0x-prefixed hex up to `max`, and writes `value` only on success. Signs and
// spaces are refused because from_chars does not skip them for an unsigned number.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  int base = 10;
  // At least one character must follow the prefix. A bare "0x" stays decimal, where parsing stops
  // at the 'x' and the text is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  uint64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The three tests catch no digits or a 64-bit overflow, characters left behind the number, and a
  // number beyond the caller's limit.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > max) return false;
  value = v;
  return true;
}

// Parses WHEN: "@5" gives first = last = 5, "@3-7" gives 3 to 7, "@10+" gives 10 to INT64_MAX, and
// "0.05" sets only the rate. `rule` is untouched on failure.
bool ParseRule(std::string_view text, FaultRule& rule) {
  FaultRule r;
  if (!text.empty() && text[0] == '@') {
    text.remove_prefix(1);
    uint64_t first = 0;
    uint64_t last = 0;
    if (!text.empty() && text.back() == '+') {
      text.remove_suffix(1);
      // The limit is INT64_MAX, not UINT64_MAX, because the rule stores signed indices in which -1
      // stands for no range.
      if (!ParseUnsigned(text, INT64_MAX, first)) return false;
      last = INT64_MAX;
    } else if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
      // An open side such as "@-7" or "@3-" leaves an empty number, which ParseUnsigned refuses. A
      // reversed range is refused too, while "@4-4" is the same as "@4".
      if (!ParseUnsigned(text.substr(0, dash), INT64_MAX, first) ||
          !ParseUnsigned(text.substr(dash + 1), INT64_MAX, last) || last < first) {
        return false;
      }
    } else {
      if (!ParseUnsigned(text, INT64_MAX, first)) return false;
      last = first;
    }
    r.first = static_cast<int64_t>(first);
    r.last = static_cast<int64_t>(last);
  } else {
    // strtod needs a terminated string, which a view into the middle of the options is not.
    const std::string copy(text);
    char* end = nullptr;
    const double rate = std::strtod(copy.c_str(), &end);
    // The range test is written as a negation so that "nan", which strtod accepts, fails it: every
    // comparison with NaN is false.
    if (copy.empty() || end != copy.c_str() + copy.size() || !(rate >= 0.0 && rate <= 1.0)) {
      return false;
    }
    r.rate = rate;
  }
  // The whole rule is replaced, not merged, so in "drop=0.1,drop=@5" the rate goes back to 0 and
  // only report 5 is left.
  rule = r;
  return true;
}

// Maps a fault's option name to its field inside `c`, so one branch of ParseDevice can fill them
// all. Null means the key is no fault and the later branches get to try it. The pointer is good
// only while `c` lives.
FaultRule* RuleNamed(DeviceConfig& c, std::string_view key) {
  if (key == "drop") return &c.drop;
  if (key == "late") return &c.late;
  if (key == "dup") return &c.duplicate;
  if (key == "badsum") return &c.badChecksum;
  if (key == "badstatus") return &c.badStatus;
  if (key == "reject") return &c.reject;
  if (key == "wrongcmd") return &c.wrongCommand;
  if (key == "unsolicited") return &c.unsolicited;
  if (key == "garbage") return &c.garbage;
  if (key == "writefail") return &c.writeFail;
  if (key == "unplug") return &c.unplug;
  return nullptr;
}

// What a device puts in bytes 1-2 of its answers.
bool ParseEcho(std::string_view value, DeviceConfig& c) {
  // Receives N of "const:N". A number above 0xFFFF makes that branch's condition false, so the
  // value ends up refused like an unknown kind.
  uint64_t n = 0;
  if (value == "index") {
    c.echo = EchoKind::kIndex;
  } else if (value == "zero") {
    c.echo = EchoKind::kZero;
  } else if (value == "swapped") {
    c.echo = EchoKind::kSwapped;
  } else if (value == "plus1") {
    c.echo = EchoKind::kPlus1;
  } else if (value == "random") {
    c.echo = EchoKind::kRandom;
  } else if (value.substr(0, 6) == "const:" && ParseUnsigned(value.substr(6), 0xFFFF, n)) {
    c.echo = EchoKind::kConst;
    c.echoConst = static_cast<uint16_t>(n);
  } else {
    return false;
  }
  return true;
}

// What a device puts in bytes 4-38 of its answers.
bool ParseFill(std::string_view value, DeviceConfig& c) {
  if (value == "zero") {
    c.fill = FillKind::kZero;
  } else if (value == "request") {
    c.fill = FillKind::kRequest;
  } else if (value == "random") {
    c.fill = FillKind::kRandom;
  } else {
    return false;
  }
  return true;
}

// Identity texts and paths: printable, and short enough for any record.
bool ParseText(std::string_view value, size_t limit, std::string& out) {
  // The limit counts bytes, not characters, which differ for UTF-8 text.
  if (value.size() > limit) return false;
  for (char c : value) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters. With it, UTF-8 text passes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  out = std::string(value);
  return true;
}

// --- Units that arrive and leave over time (stream_config.h), and the
// plugging a device stands for (plugging.h) ------------------------------------

// True when `key` is one of these options; `ok` then tells whether its value
// was taken.
bool ParseOverTime(std::string_view key, std::string_view value, DeviceConfig& c, bool& ok) {
  // A known key returns true even when its value is bad. The caller then reports a bad option
  // rather than an unknown one.
  if (IsStreamKey(key)) {
    ok = ok && ParseStreamKey(key, value, c.stream);
    return true;
  }
  if (key == "plug") {
    std::string parsedText;
    ok = ok && !value.empty() && ParseText(value, kMaxIdentityText, parsedText);
    c.plugging = parsedText;
    return true;
  }
  return false;
}

// --- end of units over time ----------------------------------------------------

bool ParseDevice(std::string_view text, uint16_t defaultVendorId, EmulatorEntry& entry,
                 int& count, std::string& error) {
  // Starts from defaults, so nothing of an earlier device carries over into this one.
  entry = EmulatorEntry{};
  DeviceConfig& c = entry.device;
  std::string replayPath;
  double replaySpeed = 1.0;
  c.vendorId = defaultVendorId;
  c.productId = 0x0023;
  count = 1;
  // An empty DEVICE is a default device. This has to return before the loop, since Split would
  // yield one empty item and its empty key would be rejected.
  if (text.empty()) return true;
  for (std::string_view item : Split(text, ',')) {
    // Only the first '=' separates, so a value may itself contain '='. Without one, substr(0,
    // npos) makes the whole item the key.
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const bool hasValue = eq != std::string_view::npos;
    const std::string_view value = hasValue ? item.substr(eq + 1) : std::string_view{};
    uint64_t n = 0;
    // Begins as "has a value", which most options need; the flags without a value turn the test
    // around. The branches may store a leftover 0 or empty text when `ok` is false, because the
    // check behind the chain then discards the device.
    bool ok = hasValue;
    std::string allowed;  // what the option takes, for its error
    if (key == "noattr" || key == "pending") {
      ok = !hasValue;
      allowed = "no value";
      (key == "noattr" ? c.attributesFail : c.pendingWrites) = true;
    } else if (key == "noecho") {
      ok = !hasValue;
      allowed = "no value";
      c.echo = EchoKind::kZero;
    } else if (key == "echo") {
      ok = ok && ParseEcho(value, c);
      allowed = "index, zero, const:N (N from 0 to 0xffff), swapped, plus1 or random";
    } else if (key == "fill") {
      ok = ok && ParseFill(value, c);
      allowed = "zero, request or random";
    } else if (key == "echo-at") {
      ok = ok && ParseRule(value, c.echoAt);
      allowed = "a rate from 0 to 1, or @N, @N-M or @N+ (reports from 0)";
    } else if (FaultRule* rule = RuleNamed(c, key)) {
      ok = ok && ParseRule(value, *rule);
      allowed = "a rate from 0 to 1, or @N, @N-M or @N+ (reports from 0)";
    } else if (key == "vid" || key == "pid") {
      ok = ok && ParseUnsigned(value, 0xFFFF, n);
      allowed = "a number from 0 to 0xffff";
      (key == "vid" ? c.vendorId : c.productId) = static_cast<uint16_t>(n);
    } else if (key == "serial" || key == "name" || key == "location") {
      std::string parsedText;
      ok = ok && ParseText(value, kMaxIdentityText, parsedText);
      allowed = "up to " + std::to_string(kMaxIdentityText) + " printable characters";
      (key == "serial" ? c.serial : key == "name" ? c.productName : c.location) = parsedText;
    } else if (key == "received") {
      ok = ok && !value.empty() && ParseText(value, kMaxReceivedPath, c.receivedPath);
      allowed = "a path of 1 to " + std::to_string(kMaxReceivedPath) + " printable characters";
    } else if (key == "count") {
      ok = ok && ParseUnsigned(value, kMaxEmulatedDevices, n) && n >= 1;
      allowed = "a whole number from 1 to " + std::to_string(kMaxEmulatedDevices);
      count = static_cast<int>(n);
    } else if (key == "interfaces") {
      ok = ok && ParseUnsigned(value, kMaxInterfaces, n) && n >= 1;
      allowed = "a whole number from 1 to " + std::to_string(kMaxInterfaces);
      c.interfaces = static_cast<int>(n);
    } else if (key == "seed") {
      ok = ok && ParseUnsigned(value, UINT64_MAX, n);
      allowed = "a whole number";
      c.seed = n;
    } else if (key == "latency" || key == "frame" || key == "late-ms" || key == "replug-ms" ||
               key == "writefail-code" || key == "appear-ms" || key == "openfail" ||
               key == "slow-sector" || key == "sector-ms" || key == "dup-ms") {
      ok = ok && ParseUnsigned(value, 600000, n);
      allowed = "a whole number from 0 to 600000";
      // Picks the field that belongs to the key. The last arm catches whatever is not named before
      // it, so a key added to the condition above needs its own arm here, or its value lands in
      // writeFailCode.
      uint32_t& field = key == "latency"     ? c.latencyMs
                        : key == "frame"     ? c.frameMs
                        : key == "late-ms"   ? c.lateMs
                        : key == "replug-ms" ? c.replugMs
                        : key == "appear-ms" ? c.appearMs
                        : key == "openfail"  ? c.openError
                        : key == "slow-sector" ? c.slowSectorBlocks
                        : key == "sector-ms" ? c.slowSectorMs
                        : key == "dup-ms"    ? c.duplicateMs
                                             : c.writeFailCode;
      field = static_cast<uint32_t>(n);
    // --- The devices of a recording (record/replay_expansion.h) ------------
    } else if (key == "replay") {
      ok = ok && !value.empty() && ParseText(value, kMaxReceivedPath, replayPath);
    } else if (key == "replay-speed") {
      ok = ok && recording::ParseReplaySpeed(value, replaySpeed);
    // --- end of the replay's options ---------------------------------------
    } else if (ParseOverTime(key, value, c, ok)) {
      // a slot's option, or plug=TEXT
    } else {
      error = "unknown emulator option '" + std::string(key) + "'";
      return false;
    }
    if (!ok) {
      error = "bad emulator option '" + std::string(item) + "'";
      // Options that set no `allowed` text, such as replay and plug, get the short error without
      // this part.
      if (!allowed.empty()) error += ": " + std::string(key) + " takes " + allowed;
      return false;
    }
  }
  // --- A device that replays a recording: what goes with replay=FILE ------
  if (replayPath.empty() && replaySpeed != 1.0) {
    error = "replay-speed goes with replay=FILE";
    return false;
  }
  if (!replayPath.empty() && count != 1) {
    error = "replay=FILE makes the recording's devices; count does not go with it";
    return false;
  }
  if (!replayPath.empty()) {
    // Built after the loop so that vid=, received= and plug= count even when they follow replay=
    // in the text.
    entry.replay = recording::ReplayEntry{replayPath, replaySpeed, c.vendorId, c.receivedPath,
                                          c.plugging};
  }
  // --- end of the replay's options ---------------------------------------
  return CheckStream(c.stream, error);  // units over time
}

}  // namespace

bool ParseEmulatorOptions(std::string_view text, uint16_t defaultVendorId,
                          std::vector<EmulatorEntry>& entries, std::string& error) {
  // Collected apart from `entries`, so that an error in the third device does not leave the first
  // two with the caller.
  std::vector<EmulatorEntry> parsed;
  if (text.size() > kMaxOptionText) {
    error = "emulator options longer than " + std::to_string(kMaxOptionText) + " characters";
    return false;
  }
  // Only the exact text "none" gives an empty bus. An empty text still goes through Split and
  // gives one default device.
  if (text != "none") {
    for (std::string_view part : Split(text, ';')) {
      EmulatorEntry config;
      int count = 1;
      if (!ParseDevice(part, defaultVendorId, config, count, error)) return false;
      // Tested before copying: with 200 entries so far, count=57 would make 257 and is refused. A
      // replay entry counts as one here, however many devices its recording holds.
      if (parsed.size() + static_cast<size_t>(count) > kMaxEmulatedDevices) {
        error = "at most " + std::to_string(kMaxEmulatedDevices) + " emulated devices in all";
        return false;
      }
      for (int i = 0; i < count; ++i) {
        // Each round copies the unsuffixed `config`. Changing `config` itself would pile the
        // suffixes up, as in "A-1-2".
        EmulatorEntry entry = config;
        DeviceConfig& copy = entry.device;
        // Devices made alike by count stay apart by an explicit serial
        // number or location: "-1", "-2", ... behind it.
        if (count > 1) {
          // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about
          // a literal added to a temporary string.
          std::string suffix = "-";
          suffix += std::to_string(i + 1);
          // A serial that was not given, or was given empty, stays as it is: "serial=A,count=2"
          // gives "A-1" and "A-2", while "serial=,count=2" gives two empty ones.
          if (copy.serial && !copy.serial->empty()) *copy.serial += suffix;
          if (copy.location && !copy.location->empty()) *copy.location += suffix;
          if (copy.plugging) *copy.plugging += suffix;
        }
        parsed.push_back(std::move(entry));
      }
    }
  }
  entries = std::move(parsed);
  return true;
}

}  // namespace emulator
