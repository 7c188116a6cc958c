/*
 * Builds the JSON results for a refused unit and for one whose start record has no result, and
 * turns a result record into a plain line. A refusal draws on the unit and image at hand, while
 * the unknown result can only copy from the parsed start record. Both end in the same four fields,
 * which tie them to a unit and a station.
 */
#include "station_records.h"

#include <charconv>

#include "identity.h"

void AddUnit(JsonLine& line, const StationUnit& unit, const std::string& host) {
  line.Add("unit", unit.key)
      .Add("plugging", unit.device.plugging)
      .Add("station", host)
      .Add("tool_version", TARNIX_VERSION);
}

std::string RefusalDetail(const StationUnit& unit, const char* reason) {
  // Compares characters, not addresses; a reason other than this one gets the text about a
  // completed serial number.
  if (std::string(reason) == reason::kNoSerial) {
    return "the unit has no serial number, and each serial number is written once";
  }
  return "serial number " + unit.device.serial + " is written complete already";
}

JsonLine RefusedEvent(const StationUnit& unit, const char* reason, const Image& image,
                      const std::string& host) {
  JsonLine line("result");
  AddIdentity(line, unit.device);
  line.Add("result", "refused")
      .Add("reason", reason)
      .Add("detail", RefusalDetail(unit, reason))
      .Add("image_size", static_cast<int64_t>(image.image.size))
      .Add("image_sha256", image.sha256);
  AddUnit(line, unit, host);
  return line;
}

JsonLine UnknownEvent(const base::FlatJsonObject& start, const std::string& host) {
  JsonLine line("result");
  for (const char* key :
       {"path", "vendor_id", "product_id", "serial", "product_name", "location"}) {
    line.Add(key, start.String(key).value_or(""));
  }
  line.Add("result", "unknown")
      .Add("reason", reason::kStationStopped)
      .Add("detail",
           "the station stopped while it was writing this unit (killed, or the power failed); "
           "whether the unit holds the image is not known")
      .Add("started", start.String("time").value_or(""));
  // Stays 0 if the text is no number or overflows, since from_chars then leaves it alone.
  int64_t size = 0;
  const std::string raw = start.NumberText("image_size").value_or("0");
  std::from_chars(raw.data(), raw.data() + raw.size(), size);
  line.Add("image_size", size).Add("image_sha256", start.String("image_sha256").value_or(""));
  // AddUnit needs a StationUnit, and here there is only the start record. The station and version
  // are the current ones, not the record's.
  line.Add("unit", start.String("unit").value_or(""))
      .Add("plugging", start.String("plugging").value_or(""))
      .Add("station", host)
      .Add("tool_version", TARNIX_VERSION);
  return line;
}

std::string PlainResult(const std::string& record) {
  base::FlatJsonObject f;
  std::string notARecord;
  // Text that does not parse is returned unchanged.
  if (!f.Parse(record, notARecord, true)) return record;
  auto text = [&](const char* key) { return f.String(key).value_or(""); };
  std::string line = text("time") + " " + text("result") + " " + text("path") + " " +
                     text("vendor_id") + ":" + text("product_id") + " serial=" + text("serial") +
                     " location=" + text("location");
  // Blocks 12 without total_blocks gives "blocks=12/?"; without blocks the part is left out.
  if (const auto blocks = f.NumberText("blocks")) {
    line += " blocks=" + *blocks + "/" + f.NumberText("total_blocks").value_or("?");
  }
  if (const auto seconds = f.NumberText("seconds")) line += " seconds=" + *seconds;
  if (const auto reason = f.String("reason")) line += " reason=" + *reason;
  return line;
}
