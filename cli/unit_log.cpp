/*
 * Pairs the start and result records of a log read from front to back, and appends new ones
 * through the same file object; Read hands back the starts that no later result closed.
 */
#include "unit_log.h"

#include <map>

// The path is kept even when opening fails, so Path() can still name the file.
bool UnitLog::Open(const std::string& path, std::string& error) {
  path_ = path;
  return file_.Open(path, error);
}

bool UnitLog::Read(const std::function<bool(const std::string& unit)>& keep, bool serials,
                   Earlier& earlier, std::string& error) {
  std::map<std::string, base::FlatJsonObject> started;  // by unit, until its result comes
  base::FlatJsonObject fields;
  std::string notARecord;
  uint64_t passedOver = 0;  // too long, or cut off
  const bool read = file_.ReadLines(
      kMaxLine,
      [&](std::string_view line) {
        ++earlier.lines;
        const auto event = fields.Parse(line, notARecord, true) ? fields.String("event") : std::nullopt;
        const auto unit = fields.String("unit");
        if (!event || !unit) {
          ++earlier.unreadable;
          return;
        }
        if (*event == "start") {
          // A second start of the same unit replaces the first.
          started[*unit] = fields;
          return;
        }
        if (*event != "result") return;
        started.erase(*unit);
        const std::string result = fields.String("result").value_or("");
        if (keep(*unit)) earlier.history.resultOf[*unit] = result;
        if (serials && result == "complete") {
          const std::string serial = fields.String("serial").value_or("");
          if (!serial.empty()) earlier.history.completeSerials.insert(serial);
        }
      },
      passedOver, error);
  earlier.lines += passedOver;
  earlier.unreadable += passedOver;
  if (!read) return false;
  // These come out in the order of their unit names, not in log order; after a failed read the
  // list gets nothing, though history and counts may be partly filled.
  for (auto& [unit, start] : started) earlier.unfinished.push_back(std::move(start));
  return true;
}

bool UnitLog::Append(const std::string& record, std::string& error) {
  return file_.Append(record + "\n", error);
}
