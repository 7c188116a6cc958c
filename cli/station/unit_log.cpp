#include "unit_log.h"

#include <map>
#include <string_view>

#include "base/text.h"

namespace {

// Every record starts with its "format" member (json_writer.h).
const std::string& RecordStart() {
  // Built in place: GCC 12 warns falsely (-Wrestrict) of "{" + string.
  static const std::string start = std::string(1, '{').append(base::JsonString("format")).append(1, ':');
  return start;
}

// A station before the log's appends were taken out again when they failed
// could leave a cut record and the next, whole record on one line. The
// whole one is its last part; this many record starts are tried, from the
// end.
constexpr int kMaxStartsTried = 8;

enum class LineKind {
  kRecord,
  kCutThenRecord,  // pieces of cut records, then a whole one
  kCut,            // a record that was never finished
  kNotARecord,
};

bool IsRecord(const base::FlatJsonObject& fields) {
  return fields.String("event") && fields.String("unit");
}

// What a line of the log is; `fields` holds the whole record in it, if any.
LineKind Classify(std::string_view line, base::FlatJsonObject& fields) {
  std::string notJson;
  if (fields.Parse(line, notJson, true)) return IsRecord(fields) ? LineKind::kRecord : LineKind::kNotARecord;
  size_t at = line.size();
  for (int tried = 0; tried < kMaxStartsTried && at > 1; ++tried) {
    at = line.rfind(RecordStart(), at - 1);
    if (at == std::string_view::npos || at == 0) break;
    if (fields.Parse(line.substr(at), notJson, true) && IsRecord(fields)) {
      return LineKind::kCutThenRecord;
    }
  }
  return line.substr(0, RecordStart().size()) == RecordStart() ? LineKind::kCut
                                                                : LineKind::kNotARecord;
}

// A unit's key as read back: it pairs a start with its result and matches
// the units listed now, whose keys may hold UnitKey's separator, so only
// ill-formed UTF-8 is mended in it. It reaches records only, as a JSON
// string (control characters escaped), never a terminal.
std::string KeyOf(const base::FlatJsonObject& record) {
  return base::Utf16ToUtf8(base::Utf8ToUtf16(record.String("unit").value_or("")));
}

// Any other text read back, as it may go on to a record or a terminal.
std::string TextOf(const base::FlatJsonObject& record, std::string_view name) {
  return base::PrintableText(std::string_view(record.String(name).value_or("")));
}

}  // namespace

bool UnitLog::Open(const std::string& path, std::string& error) {
  path_ = path;
  return file_.Open(path, error);
}

bool UnitLog::Read(const std::function<bool(const std::string& unit)>& keep, bool serials,
                   Earlier& earlier, std::string& error) {
  std::map<std::string, base::FlatJsonObject> started;  // by unit, until its result comes
  // A unit the system told by its plugging may be listed late: its result
  // is kept whether it is plugged in now or not.
  auto kept = [&](const std::string& unit, const base::FlatJsonObject& record) {
    return keep(unit) || !TextOf(record, "plugging").empty();
  };
  base::FlatJsonObject fields;
  sys::RecordFile::Passed passed;
  const bool read = file_.ReadLines(
      kMaxLine,
      [&](std::string_view line) {
        ++earlier.lines;
        switch (Classify(line, fields)) {
          case LineKind::kNotARecord:
            ++earlier.unreadable;
            return;
          case LineKind::kCut:
            ++earlier.cut;
            return;
          case LineKind::kCutThenRecord:
            ++earlier.cut;
            break;
          case LineKind::kRecord:
            break;
        }
        const std::string event = *fields.String("event");
        const std::string unit = KeyOf(fields);
        if (event == "start") {
          started[unit] = fields;
          return;
        }
        if (event != "result") return;
        started.erase(unit);
        const std::string result = TextOf(fields, "result");
        if (kept(unit, fields)) earlier.history.resultOf[unit] = result;
        if (serials && result == "complete") {
          const std::string serial = TextOf(fields, "serial");
          if (!serial.empty()) earlier.history.completeSerials.insert(serial);
        }
      },
      passed, error);
  earlier.lines += passed.tooLong + (passed.cutEnd ? 1 : 0);
  earlier.unreadable += passed.tooLong;
  earlier.cut += passed.cutEnd ? 1 : 0;
  if (!read) return false;
  for (auto& [unit, start] : started) {
    // The caller records its result "unknown": the unit is done.
    if (kept(unit, start)) earlier.history.resultOf[unit] = "unknown";
    start.ChangeStrings([&](std::string_view name, std::string& text) {
      text = name == "unit" ? unit : base::PrintableText(std::string_view(text));
    });
    earlier.unfinished.push_back(std::move(start));
  }
  return true;
}

bool UnitLog::Append(const std::string& record, bool hold, std::string& error) {
  if (WriteHeld(error) && file_.Append(record + "\n", error)) return true;
  if (hold) held_.push_back(record);
  return false;
}

bool UnitLog::WriteHeld(std::string& error) {
  while (!held_.empty()) {
    if (!file_.Append(held_.front() + "\n", error)) return false;
    held_.pop_front();
  }
  return true;
}
