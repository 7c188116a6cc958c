/*
 * Builds the result events for units that end without a run of their own: those refused, from the
 * live unit, and those an earlier station left unfinished, from the start record in its log. Both
 * are stamped with the present time and carry the host given by the caller.
 */
#include "station_records.h"

#include <charconv>

namespace {

// The English of a refusal's reason.
std::string RefusalDetail(const StationUnit& unit, const char* reason) {
  // Made a std::string so that the text is compared, not the address. Every other reason gets the
  // sentence about a serial number already written.
  if (std::string(reason) == reason::kNoSerial) {
    return "the unit has no serial number, and each serial number is written once";
  }
  return "serial number " + unit.device.serial + " is written complete already";
}

}  // namespace

UnitFacts UnitFactsOf(const StationUnit& unit, const std::string& host) {
  return UnitFacts{unit.key, unit.device.plugging, host};
}

ResultEvent RefusedResult(const StationUnit& unit, const char* reason, const ImageFacts& image,
                          const std::string& host) {
  ResultEvent e;
  e.run = unit.number;
  e.time = base::UtcTimeStamp();
  e.identity = Identity::Of(unit.device);
  // Points into the unit, so the unit must outlive the use of the event.
  e.device = &unit.device;
  e.result = "refused";
  e.reason = reason;
  e.detail = RefusalDetail(unit, reason);
  e.image = image;
  e.unit = UnitFactsOf(unit, host);
  return e;
}

ResultEvent UnknownResult(const base::FlatJsonObject& start, const std::string& host) {
  // A field absent from the record becomes an empty string, so an incomplete start still yields a
  // result.
  auto text = [&](const char* key) { return start.String(key).value_or(""); };
  ResultEvent e;
  e.time = base::UtcTimeStamp();
  e.identity.path = text("path");
  e.identity.vendorId = text("vendor_id");
  e.identity.productId = text("product_id");
  e.identity.serial = text("serial");
  e.identity.productName = text("product_name");
  e.identity.location = text("location");
  e.result = "unknown";
  e.reason = reason::kStationStopped;
  e.detail =
      "the log holds this unit's start and no result: the station stopped while it was "
      "writing the unit (killed, or the power failed), or could not write the result to "
      "the log; whether the unit holds the image is not known";
  // The time the lost run began, as logged; e.time above is when the loss was recorded.
  e.started = text("time");
  const std::string raw = start.NumberText("image_size").value_or("0");
  // Text that does not start with a number leaves the size at its initial value.
  std::from_chars(raw.data(), raw.data() + raw.size(), e.image.size);
  e.image.sha256 = text("image_sha256");
  e.unit = UnitFacts{text("unit"), text("plugging"), host};
  return e;
}
