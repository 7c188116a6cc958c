/*
 * Turns a recording of report traffic into text and back, one flat JSON object per line. The
 * writing functions format one object each through Line and add no line break. Parse goes the
 * other way: it cuts the text into lines and hands each parsed object to a Builder, which fills a
 * Recording and finds a device's entry by its number. A device's header must come before its other
 * lines, and no object may follow the end line. Redact works on a single report and touches no
 * text.
 */
#include "record/recording.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/json_text.h"
#include "base/text.h"
#include "protocol/protocol_mq84.h"

namespace recording {
namespace {

using base::FlatJsonObject;
using base::JsonString;

// The names of the format, each written once here for both directions.
constexpr const char* kEvent = "event";
constexpr const char* kFormatName = "format";
constexpr const char* kDevice = "device";
constexpr const char* kHeaderEvent = "header";
constexpr const char* kReportEvent = "report";
// Doubles as a key: report lines and result lines both carry their outcome under it, so a change
// here changes those members too.
constexpr const char* kResultEvent = "result";
constexpr const char* kEndEvent = "end";
constexpr const char* kOut = "out";
constexpr const char* kIn = "in";
constexpr const char* kSent = "sent";
constexpr const char* kFailed = "failed";

// Builds one object from left to right. The setters return the object itself so that calls chain;
// a key given twice is written twice.
class Line {
 public:
  explicit Line(const char* event) { Text(kEvent, event); }
  Line& Text(const char* key, std::string_view value) {
    Key(key);
    text_ += JsonString(value);
    return *this;
  }
  Line& Number(const char* key, int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  // Times and counts are uint64_t; passed through Number, a value above INT64_MAX would come out
  // negative.
  Line& Unsigned(const char* key, uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  Line& Flag(const char* key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
  }
  Line& Id(const char* key, uint16_t id) {
    char hex[8];
    // Padded to the four digits ParseId insists on: 0x23 becomes "0023".
    std::snprintf(hex, sizeof hex, "%04x", id);
    return Text(key, hex);
  }
  std::string Done() const { return text_ + "}"; }

 private:
  void Key(const char* key) {
    // A length of 1 means that only the opening brace is there, so the first member gets no comma.
    text_ += text_.size() > 1 ? "," : "";
    text_ += JsonString(key);
    text_ += ':';
  }
  std::string text_ = "{";
};

std::string Hex(const Report& report) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * kReportLength);
  for (uint8_t b : report.bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexReport(const std::string& hex, Report& report) {
  // The exact length keeps both indices below in range. A bad digit further on leaves `report`
  // partly filled, so a caller must drop it on false.
  if (hex.size() != 2 * kReportLength) return false;
  for (int i = 0; i < kReportLength; ++i) {
    const int hi = HexDigit(hex[2 * i]);
    const int lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    report.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// A 16-bit ID as four hex digits, as the JSON output writes them.
bool ParseId(const std::optional<std::string>& text, uint16_t& id) {
  // An empty optional stands for a missing member as well as for one that is not a string.
  if (!text || text->size() != 4) return false;
  uint16_t v = 0;
  for (char c : *text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    // For "0023" v runs through 0, 0, 2 and 0x23; four digits just fill the 16 bits.
    v = static_cast<uint16_t>(v << 4 | d);
  }
  id = v;
  return true;
}

// The parse of one line's members into the recording being built.
class Builder {
 public:
  explicit Builder(Recording& r) : r_(r) {}

  bool Take(const FlatJsonObject& o, std::string& error) {
    const auto event = o.String(kEvent);
    if (!event) {
      error = "no \"event\"";
      return false;
    }
    // Tested before the kind of event is looked at, so after the end line even an unknown event is
    // refused.
    if (r_.end) {
      error = "a line after the end line";
      return false;
    }
    if (*event == kHeaderEvent) return TakeHeader(o, error);
    if (*event == kReportEvent) return TakeReport(o, error);
    if (*event == kResultEvent) return TakeOutcome(o, error);
    if (*event == kEndEvent) return TakeEnd(o, error);
    return true;  // an event a later version added
  }

 private:
  // Copies a string member to `out`. An absent optional member succeeds and leaves `out` as it
  // was, but one that is present must be a string of at most kMaxTextBytes, required or not.
  static bool Text(const FlatJsonObject& o, const char* name, std::string& out, bool required,
                   std::string& error) {
    const auto v = o.String(name);
    if (!v) {
      if (!required && o.Find(name) == nullptr) return true;
      error = std::string("\"") + name + "\" is " + (o.Find(name) ? "not a string" : "missing");
      return false;
    }
    if (v->size() > kMaxTextBytes) {
      error = std::string("\"") + name + "\" is longer than " + std::to_string(kMaxTextBytes) +
              " bytes";
      return false;
    }
    out = *v;
    return true;
  }

  // The pointer goes into the devices vector, whose elements may move when a later header is
  // added: use it only while handling the current line.
  Device* DeviceOf(const FlatJsonObject& o, std::string& error) {
    const auto n = o.Integer(kDevice);
    if (!n) {
      error = "\"device\" is missing or not a number";
      return nullptr;
    }
    const auto it = index_.find(*n);
    if (it == index_.end()) {
      error = "device " + std::to_string(*n) + " has no header line before it";
      return nullptr;
    }
    return &r_.devices[it->second];
  }

  bool TakeHeader(const FlatJsonObject& o, std::string& error) {
    const auto format = o.Integer(kFormatName);
    if (!format) {
      error = "a header without \"format\"";
      return false;
    }
    // Settled before the other members are judged, so that a recording in another format is
    // reported as that and not as one with a bad member.
    if (*format != kFormat) {
      error = "recording format " + std::to_string(*format) + " (this program reads format " +
              std::to_string(kFormat) + ")";
      return false;
    }
    Header h;
    const auto device = o.Integer(kDevice);
    // The range is checked on the 64-bit value, before the cast to int could cut it.
    if (!device || *device < 1 || *device > static_cast<int64_t>(kMaxDevices)) {
      error = "\"device\" must be a number from 1 to " + std::to_string(kMaxDevices);
      return false;
    }
    h.device = static_cast<int>(*device);
    if (index_.count(h.device)) {
      error = "a second header for device " + std::to_string(h.device);
      return false;
    }
    if (!ParseId(o.String("vendor_id"), h.vendorId) ||
        !ParseId(o.String("product_id"), h.productId)) {
      error = "\"vendor_id\" and \"product_id\" must be four hex digits";
      return false;
    }
    // ParseId fails on a missing member too, so an optional ID needs Find first; without the
    // member the field keeps its default.
    if (o.Find("build_vendor_id") && !ParseId(o.String("build_vendor_id"), h.buildVendorId)) {
      error = "\"build_vendor_id\" must be four hex digits";
      return false;
    }
    // Evaluation stops at the first failure, so `error` names the first bad member in this order.
    if (!Text(o, "tool", h.tool, false, error) || !Text(o, "version", h.version, false, error) ||
        !Text(o, "platform", h.platform, false, error) ||
        !Text(o, "serial", h.serial, true, error) ||
        !Text(o, "location", h.location, true, error) ||
        !Text(o, "product_name", h.productName, true, error) ||
        !Text(o, "path", h.path, false, error) ||
        !Text(o, "image_sha256", h.imageSha256, false, error) ||
        !Text(o, "started", h.started, false, error)) {
      return false;
    }
    if (o.Find("interfaces")) {
      const auto n = o.Integer("interfaces");
      if (!n || *n < 1 || *n > 16) {
        error = "\"interfaces\" must be a number from 1 to 16";
        return false;
      }
      h.interfaces = static_cast<int>(*n);
    }
    if (o.Find("image_size")) {
      const auto n = o.Integer("image_size");
      if (!n || *n < 0 || *n > CProtocolMQ84::kMaxImageSize) {
        error = "\"image_size\" must be a number from 0 to " +
                std::to_string(CProtocolMQ84::kMaxImageSize);
        return false;
      }
      h.imageSize = *n;
    }
    if (o.Find("redacted")) {
      const auto b = o.Bool("redacted");
      if (!b) {
        error = "\"redacted\" must be true or false";
        return false;
      }
      h.redacted = *b;
    }
    if (r_.devices.size() == kMaxDevices) {
      error = "more than " + std::to_string(kMaxDevices) + " devices";
      return false;
    }
    // The size before the push is the place the new device gets: a first header for device 2 sets
    // index_[2] to 0.
    index_[h.device] = r_.devices.size();
    r_.devices.push_back(Device{std::move(h), {}, std::nullopt});
    return true;
  }

  bool TakeReport(const FlatJsonObject& o, std::string& error) {
    Device* d = DeviceOf(o, error);
    if (d == nullptr) return false;
    if (d->events.size() == kMaxEventsPerDevice) {
      error = "more than " + std::to_string(kMaxEventsPerDevice) + " reports for one device";
      return false;
    }
    Event e;
    const auto time = o.Unsigned("time_us");
    if (!time) {
      error = "\"time_us\" is missing or not a whole number";
      return false;
    }
    e.timeUs = *time;
    const auto dir = o.String("dir");
    if (!dir || (*dir != kOut && *dir != kIn)) {
      error = "\"dir\" must be \"out\" or \"in\"";
      return false;
    }
    e.outgoing = *dir == kOut;
    const auto bytes = o.String("bytes");
    if (!bytes || !ParseHexReport(*bytes, e.report)) {
      error = "\"bytes\" must be " + std::to_string(2 * kReportLength) + " hex digits";
      return false;
    }
    // `sent` has three states: no "result" leaves it empty, "sent" makes it true and "failed"
    // false. "write_us" is read only when there is a result, "system_error" only when that result
    // is a failure.
    if (const auto result = o.String(kResultEvent)) {
      if (!e.outgoing || (*result != kSent && *result != kFailed)) {
        error = "\"result\" of a report must be \"sent\" or \"failed\", and only for \"out\"";
        return false;
      }
      e.sent = *result == kSent;
      if (!*e.sent) {
        const auto code = o.Unsigned("system_error");
        if (o.Find("system_error") && (!code || *code > UINT32_MAX)) {
          error = "\"system_error\" must be a 32-bit code";
          return false;
        }
        // The check above lets only codes that fit reach this cast; a failure without a code is
        // stored as 0.
        e.systemError = static_cast<uint32_t>(code.value_or(0));
      }
      if (o.Find("write_us")) {
        const auto us = o.Unsigned("write_us");
        if (!us) {
          error = "\"write_us\" must be a whole number";
          return false;
        }
        e.writeUs = *us;
      }
    } else if (o.Find(kResultEvent)) {
      // String gave nothing although the member exists, so it has another type. Without this
      // branch it would pass for a report with no result.
      error = "\"result\" of a report must be a string";
      return false;
    }
    d->events.push_back(e);
    return true;
  }

  bool TakeOutcome(const FlatJsonObject& o, std::string& error) {
    Device* d = DeviceOf(o, error);
    if (d == nullptr) return false;
    if (d->outcome) {
      error = "a second result for device " + std::to_string(d->header.device);
      return false;
    }
    Outcome out;
    if (!Text(o, kResultEvent, out.result, true, error) ||
        !Text(o, "reason", out.reason, false, error) ||
        !Text(o, "message", out.message, false, error)) {
      return false;
    }
    for (auto [name, field] : {std::pair{"block", &out.block}, std::pair{"attempts", &out.attempts},
                               std::pair{"system_error", &out.systemError}}) {
      if (!o.Find(name)) continue;
      *field = o.Integer(name);
      // The member is known to exist here, so an empty optional means that it is not a whole
      // number, not that it is absent.
      if (!*field) {
        error = std::string("\"") + name + "\" must be a whole number";
        return false;
      }
    }
    d->outcome = std::move(out);
    return true;
  }

  bool TakeEnd(const FlatJsonObject& o, std::string& error) {
    Ending end;
    const auto reports = o.Unsigned("reports");
    const auto dropped = o.Unsigned("dropped");
    const auto incomplete = o.Bool("incomplete");
    // All three are required. The counts are stored as given and not compared with the reports
    // read.
    if (!reports || !dropped || !incomplete) {
      error = "the end line needs \"reports\", \"dropped\" and \"incomplete\"";
      return false;
    }
    end.reports = *reports;
    end.dropped = *dropped;
    end.incomplete = *incomplete;
    // From here on Take refuses every further object.
    r_.end = std::move(end);
    return true;
  }

  Recording& r_;
  std::map<int64_t, size_t> index_;  // device number -> its place in r_.devices
};

}  // namespace

// Each member is written even when empty or zero. Nothing is checked here, so the values must
// already meet TakeHeader's limits: with `interfaces` 0 the line is written, but Parse refuses it.
std::string HeaderLine(const Header& h) {
  return Line(kHeaderEvent)
      .Number(kFormatName, kFormat)
      .Number(kDevice, h.device)
      .Text("tool", h.tool)
      .Text("version", h.version)
      .Text("platform", h.platform)
      .Id("build_vendor_id", h.buildVendorId)
      .Id("vendor_id", h.vendorId)
      .Id("product_id", h.productId)
      .Text("serial", h.serial)
      .Text("location", h.location)
      .Text("product_name", h.productName)
      .Text("path", h.path)
      .Number("interfaces", h.interfaces)
      .Number("image_size", h.imageSize)
      .Text("image_sha256", h.imageSha256)
      .Flag("redacted", h.redacted)
      .Text("started", h.started)
      .Done();
}

std::string EventLine(int device, const Event& e) {
  Line line(kReportEvent);
  line.Number(kDevice, device)
      .Unsigned("time_us", e.timeUs)
      .Text("dir", e.outgoing ? kOut : kIn)
      .Text("bytes", Hex(e.report));
  // `e.sent` asks whether the outcome is known, `*e.sent` whether it was a success. An incoming
  // report gets no result, since TakeReport would refuse one.
  if (e.outgoing && e.sent) {
    line.Text(kResultEvent, *e.sent ? kSent : kFailed);
    if (!*e.sent) line.Unsigned("system_error", e.systemError);
    line.Unsigned("write_us", e.writeUs);
  }
  return line.Done();
}

std::string OutcomeLine(int device, const Outcome& o) {
  Line line(kResultEvent);
  line.Number(kDevice, device).Text(kResultEvent, o.result);
  if (!o.reason.empty()) line.Text("reason", o.reason);
  // The optionals are tested for presence, not for value: block 0 is written, an unset block is
  // left out.
  if (o.block) line.Number("block", *o.block);
  if (o.attempts) line.Number("attempts", *o.attempts);
  if (o.systemError) line.Number("system_error", *o.systemError);
  return line.Text("message", o.message).Done();
}

std::string EndLine(const Ending& e) {
  return Line(kEndEvent)
      .Unsigned("reports", e.reports)
      .Unsigned("dropped", e.dropped)
      .Flag("incomplete", e.incomplete)
      .Done();
}

// Gives the whole recording or nothing: `out` is replaced only at the end, so on false it keeps
// its old content and `error` says why. A missing end line is no failure; `end` then stays empty
// in the result.
bool Parse(std::string_view text, Recording& out, std::string& error) {
  if (text.size() > kMaxBytes) {
    error = "longer than " + std::to_string(kMaxBytes) + " bytes";
    return false;
  }
  Recording parsed;
  Builder builder(parsed);
  size_t number = 0;
  base::LineCursor lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    // Blank lines are counted before they are skipped, so the number in an error matches the
    // line's place in the text.
    ++number;
    // For lines ended by CR LF; a line holding only the CR becomes empty and is skipped below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::string why;
    if (line.size() > kMaxLineBytes) {
      why = "longer than " + std::to_string(kMaxLineBytes) + " bytes";
    } else {
      FlatJsonObject object;
      // Take runs only on an object that parsed. The test below goes by `why` alone, so a refusal
      // that gave no reason gets one here; otherwise the line would count as accepted.
      if (object.Parse(line, why) && !builder.Take(object, why) && why.empty()) why = "refused";
    }
    if (!why.empty()) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // Reached by a text with nothing but blank lines, unknown events or an end line; report and
  // result lines without a header fail earlier, in DeviceOf.
  if (parsed.devices.empty()) {
    error = "no header line: not a recording of an upgrade";
    return false;
  }
  out = std::move(parsed);
  return true;
}

// Blanks the data block but keeps bytes 0-3, so the report can still be told apart from others. A
// report with another command is left as it is. The header's `redacted` flag is not set here.
void Redact(Report& report) {
  if (report.bytes[0] != CProtocolMQ84::kDataCommand) return;
  std::memset(report.bytes + 4, 0, CProtocolMQ84::kBlockSize);
  // Must follow the zeroing: the checksum covers the bytes before it, and the old one was made
  // over the old data.
  report.bytes[kChecksumIndex] = ReportChecksum(report.bytes, kChecksumIndex);
}

}  // namespace recording
