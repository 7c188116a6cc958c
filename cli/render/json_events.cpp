/*
 * Builds the text of the JSON events and prints nothing. Each builder opens a JsonLine with the
 * event's name, adds its keys in a fixed order and returns the text. The three helpers hold the
 * groups of keys that several events share, so a key renamed there changes in all of them. An
 * optional value that is absent leaves its key out; it is never written as null.
 */
#include "json_events.h"

#include "base/text.h"
#include "devices/enumerate.h"
#include "json_writer.h"

namespace json_events {
namespace {

// Takes an Identity and not a Device because a result carries only the identity. The events that
// hold a device convert it with Identity::Of, and their device pointer must not be null.
void AddIdentity(JsonLine& line, const Identity& id) {
  line.Add("path", id.path)
      .Add("vendor_id", id.vendorId)
      .Add("product_id", id.productId)
      .Add("serial", id.serial)
      .Add("product_name", id.productName)
      .Add("location", id.location);
}

// The tool version goes with the unit, so a start or result without a unit does not carry it.
void AddUnit(JsonLine& line, const UnitFacts& unit) {
  line.Add("unit", unit.key)
      .Add("plugging", unit.plugging)
      .Add("station", unit.host)
      .Add("tool_version", TARNIX_VERSION);
}

void AddImage(JsonLine& line, const ImageFacts& image) {
  line.Add("image_size", image.size).Add("image_sha256", image.sha256);
}

}  // namespace

std::string Start(const StartEvent& e) {
  // Start and Result pass the event's own time, so building the same event twice, for output and
  // for a log, gives the same text. The other events are stamped at the moment they are built.
  JsonLine line("start", e.time);
  AddIdentity(line, Identity::Of(*e.device));
  line.Add("interfaces", e.device->interfaces);
  AddImage(line, e.image);
  line.Add("dry_run", e.dryRun);
  if (e.unit) AddUnit(line, *e.unit);
  return line.Text();
}

std::string Progress(const ProgressEvent& e) {
  JsonLine line("progress");
  AddIdentity(line, Identity::Of(*e.device));
  line.Add("percent", e.percent).Add("blocks", e.blocks).Add("total_blocks", e.totalBlocks);
  return line.Text();
}

std::string Result(const ResultEvent& e) {
  JsonLine line("result", e.time);
  AddIdentity(line, e.identity);
  line.Add("result", e.result);
  // The detail depends on the reason: without a reason code it is left out, even if it holds text.
  if (e.reason) line.Add("reason", e.reason).Add("detail", e.detail);
  if (e.started) line.Add("started", *e.started);
  if (e.block) line.Add("block", *e.block);
  if (e.attempts) line.Add("attempts", *e.attempts);
  if (e.systemError) line.Add("system_error", *e.systemError);
  if (e.message) line.Add("message", *e.message);
  AddImage(line, e.image);
  // The two counts are written together or not at all, so a reader never finds blocks without
  // their total.
  if (e.blocks && e.totalBlocks) line.Add("blocks", *e.blocks).Add("total_blocks", *e.totalBlocks);
  if (e.seconds) line.AddSeconds("seconds", *e.seconds);
  if (e.unit) AddUnit(line, *e.unit);
  return line.Text();
}

std::string Recording(const RecordingEvent& e) {
  JsonLine line("recording");
  line.Add("path", e.path)
      .Add("reports", static_cast<int64_t>(e.reports))
      .Add("dropped", static_cast<int64_t>(e.dropped))
      .Add("complete", e.complete);
  // A recording can be incomplete with no error, when reports were dropped; then complete is false
  // and this key is missing.
  if (!e.error.empty()) line.Add("error", e.error);
  return line.Text();
}

std::string Replay(const ReplayEvent& e) {
  JsonLine line("replay");
  line.Add("device", e.device)
      .Add("serial", e.serial)
      .Add("redacted", e.redacted)
      .Add("recorded_requests", static_cast<int64_t>(e.recordedRequests))
      .Add("requests", static_cast<int64_t>(e.requests))
      .Add("as_recorded", static_cast<int64_t>(e.asRecorded))
      .Add("by_block", static_cast<int64_t>(e.byBlock))
      .Add("resends_added", static_cast<int64_t>(e.resendsAdded))
      .Add("resends_left_out", static_cast<int64_t>(e.resendsLeftOut))
      .Add("divergences", static_cast<int64_t>(e.divergences))
      .Add("unreached", static_cast<int64_t>(e.unreached))
      .Add("details", e.details);
  return line.Text();
}

// The leading :: is needed: inside this namespace, Device names this function and would hide the
// type.
std::string Device(const ::Device& d) {
  JsonLine line("device");
  AddIdentity(line, Identity::Of(d));
  line.Add("interfaces", d.interfaces)
      .Add("in_table", d.inTable)
      .Add("instance_id", base::Utf16ToUtf8(InstanceIdFromPath(d.openPath)));
  return line.Text();
}

std::string Product(const ProductList& list, const ProductList::Product& product) {
  JsonLine line("product");
  // The vendor ID is held once for the whole list, which is why the list is passed along with each
  // product.
  line.Add("vendor_id", list.vendorId)
      .Add("product_id", product.productId)
      .Add("product_name", product.name);
  return line.Text();
}

std::string Station(const StationEvent& e) {
  JsonLine line("station");
  line.Add("station", e.host).Add("tool_version", TARNIX_VERSION);
  AddImage(line, e.image);
  // The log key is written even when the log is empty, unlike the error of a recording.
  line.Add("log", e.log).Add("once_per_serial", e.oncePerSerial);
  return line.Text();
}

std::string Arrived(const UnitEvent& e) {
  JsonLine line("arrived");
  AddIdentity(line, Identity::Of(*e.device));
  line.Add("interfaces", e.device->interfaces);
  // Present only for a unit that was done earlier; its absence tells a reader that the unit is new
  // to the station.
  if (e.earlier) line.Add("done", *e.earlier);
  AddUnit(line, e.unit);
  return line.Text();
}

std::string Left(const UnitEvent& e) {
  JsonLine line("left");
  AddIdentity(line, Identity::Of(*e.device));
  AddUnit(line, e.unit);
  return line.Text();
}

std::string Summary(const Verdict& v, bool station) {
  JsonLine line("summary");
  line.Add("exit_status", v.status)
      .Add("message", v.summaryMessage.empty() ? v.lastLine : v.summaryMessage);
  // CodeOf gives null when the verdict has no reason code, and the key is then left out.
  if (const char* code = CodeOf(v.reason)) line.Add("reason", code);
  line.Add("devices", static_cast<int64_t>(v.devices))
      .Add("complete", static_cast<int64_t>(v.complete));
  if (station) {
    line.Add("failed", static_cast<int64_t>(v.failed))
        .Add("refused", static_cast<int64_t>(v.refused))
        .Add("unknown", static_cast<int64_t>(v.unknown));
  }
  return line.Text();
}

}  // namespace json_events
