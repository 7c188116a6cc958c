// The recording's lines (record/recording.h): what is written reads back
// the same, every malformed or oversized text is refused with the line it is
// on, and a redacted data report keeps its block but not the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "protocol/protocol_mq84.h"
#include "record/recording.h"

namespace {

// A header with its text fields filled with awkward content: the serial holds a quote, a backslash
// and a non-ASCII letter, the product name a tab. A writer that forgot to escape one of them would
// fail the round trip below.
recording::Header SomeHeader(int device) {
  recording::Header h;
  h.device = device;
  h.tool = "tarnix-upgrade-cli";
  h.version = "1.1.0";
  h.platform = "linux";
  h.buildVendorId = 0x1209;
  h.vendorId = 0x1209;
  h.productId = 0x0031;
  h.serial = "A\"1\\ é";
  h.location = "usb-0000:00:14.0-1";
  h.productName = "Tarnix\tname";
  h.path = "/dev/hidraw3";
  h.interfaces = 2;
  h.imageSize = 200;
  h.imageSha256 = std::string(64, 'a');
  h.started = "2026-01-31T12:00:00.000Z";
  return h;
}

// Fills the report with a pattern that differs from byte to byte (byte 20 is 260, stored as 4), so
// a shifted or swapped byte shows in a comparison. The command then replaces byte 0. An outgoing
// 0x28 stands for a failed write with system error 1167; other outgoing commands count as sent.
recording::Event SomeEvent(bool outgoing, uint8_t command, uint64_t time) {
  recording::Event e;
  e.timeUs = time;
  e.outgoing = outgoing;
  for (int i = 0; i < kReportLength; ++i) e.report.bytes[i] = static_cast<uint8_t>(i * 13);
  e.report.bytes[0] = command;
  // Only an outgoing report has a write result. A received one leaves `sent` empty, which is not
  // the same as false.
  if (outgoing) {
    e.sent = command != 0x28;
    e.systemError = command == 0x28 ? 1167 : 0;
    e.writeUs = 37;
  }
  return e;
}

// Writes the lines of two devices interleaved, then checks that the parser sorts them back to the
// device each belongs to and that optional values come back either set or empty, as they were.
TEST(Recording, WhatIsWrittenReadsBackTheSame) {
  std::string text;
  text += recording::HeaderLine(SomeHeader(1)) + "\n";
  text += recording::HeaderLine(SomeHeader(2)) + "\n";
  const recording::Event out = SomeEvent(true, 0x26, 10);
  const recording::Event failed = SomeEvent(true, 0x28, 20);
  const recording::Event in = SomeEvent(false, 0x27, 30);
  // One line ends in CR LF and the next is followed by an empty line; the parser has to take both
  // without an error.
  text += recording::EventLine(1, out) + "\n" + recording::EventLine(2, failed) + "\r\n";
  text += recording::EventLine(1, in) + "\n\n";
  recording::Outcome outcome;
  outcome.result = "failed";
  outcome.reason = "device-gone";
  outcome.block = 9;
  outcome.attempts = 5;
  outcome.systemError = 1167;
  outcome.message = "Failed to update.";
  text += recording::OutcomeLine(2, outcome) + "\n";
  // The second value comes back as `dropped` and the third as `incomplete`.
  text += recording::EndLine({12, 3, true}) + "\n";

  recording::Recording r;
  std::string error;
  ASSERT_TRUE(recording::Parse(text, r, error)) << error;
  ASSERT_EQ(r.devices.size(), 2u);
  const recording::Header& h = r.devices[0].header;
  const recording::Header want = SomeHeader(1);
  EXPECT_EQ(h.serial, want.serial);
  EXPECT_EQ(h.productName, want.productName);
  EXPECT_EQ(h.location, want.location);
  EXPECT_EQ(h.vendorId, 0x1209);
  EXPECT_EQ(h.productId, 0x0031);
  EXPECT_EQ(h.interfaces, 2);
  EXPECT_EQ(h.imageSize, 200);
  EXPECT_FALSE(h.redacted);
  // Three report lines were written in the order 1, 2, 1, so device 1 holds two events and device
  // 2 one, each list in the order of its lines.
  ASSERT_EQ(r.devices[0].events.size(), 2u);
  ASSERT_EQ(r.devices[1].events.size(), 1u);
  const recording::Event& a = r.devices[0].events[0];
  EXPECT_TRUE(a.outgoing);
  EXPECT_EQ(0, std::memcmp(a.report.bytes, out.report.bytes, kReportLength));
  EXPECT_EQ(a.sent, std::optional<bool>(true));
  EXPECT_EQ(a.writeUs, 37u);
  const recording::Event& f = r.devices[1].events[0];
  EXPECT_EQ(f.sent, std::optional<bool>(false));
  EXPECT_EQ(f.systemError, 1167u);
  EXPECT_FALSE(r.devices[0].events[1].outgoing);
  EXPECT_FALSE(r.devices[0].events[1].sent.has_value());
  // Only device 2 was given an outcome line, and a device without one must be told apart from one
  // with an empty outcome.
  EXPECT_FALSE(r.devices[0].outcome.has_value());
  ASSERT_TRUE(r.devices[1].outcome.has_value());
  EXPECT_EQ(r.devices[1].outcome->reason, "device-gone");
  EXPECT_EQ(r.devices[1].outcome->block, std::optional<int64_t>(9));
  EXPECT_EQ(r.devices[1].outcome->systemError, std::optional<int64_t>(1167));
  ASSERT_TRUE(r.end.has_value());
  EXPECT_EQ(r.end->dropped, 3u);
  EXPECT_TRUE(r.end->incomplete);
}

// Each case spoils an otherwise valid text in one place, so the error can be traced to that
// change. The expected text mostly includes the line number, counted from 1.
TEST(Recording, MalformedTextIsRefusedWithItsLine) {
  const std::string header = recording::HeaderLine(SomeHeader(1));
  const std::string report = recording::EventLine(1, SomeEvent(true, 0x26, 1));
  // Changes the first occurrence only. If the text to replace is not there, the test fails at that
  // point instead of going on quietly with an unspoiled line, as it would after a change in how
  // lines are written.
  auto replaced = [](std::string line, const std::string& from, const std::string& to) {
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
    const char* said;  // in the error
  };
  // The limits are separate: 600 letters are too many for one text (512) though their line stays
  // below 8192 bytes, while the 9000 letters break the line limit, in an event of an unknown kind.
  // "Short bytes" takes away two hex digits and leaves 78 of the 80. Turning "out" into "in" is
  // refused for the result that stays behind, since a received report has none.
  const Case cases[] = {
      {"empty", "", "no header line"},
      {"not JSON", "hello\n", "line 1: not a JSON object"},
      {"no header", report + "\n", "line 1: device 1 has no header"},
      {"a later format", replaced(header, "\"format\":1", "\"format\":2"),
       "line 1: recording format 2"},
      {"a header twice", header + "\n" + header, "line 2: a second header"},
      {"device 0", replaced(header, "\"device\":1", "\"device\":0"), "line 1: \"device\""},
      {"short bytes", header + "\n" + replaced(report, "\"bytes\":\"26", "\"bytes\":\""),
       "line 2: \"bytes\" must be 80 hex digits"},
      {"not hex", header + "\n" + replaced(report, "\"bytes\":\"26", "\"bytes\":\"zz"),
       "line 2: \"bytes\""},
      {"a direction", header + "\n" + replaced(report, "\"out\"", "\"up\""), "line 2: \"dir\""},
      {"a received report's result", header + "\n" + replaced(report, "\"out\"", "\"in\""),
       "line 2: \"result\""},
      {"a nested value", header + "\n" + replaced(report, "\"sent\"", "[1]"),
       "line 2: a nested object or array"},
      {"a name twice", header + "\n" + replaced(report, "{", "{\"dir\":\"in\","),
       "line 2: the name \"dir\" given twice"},
      {"a bad escape", replaced(header, "\"linux\"", "\"li\\qnux\""), "line 1: an unknown escape"},
      {"an open string", header.substr(0, 12), "line 1: a string without its closing quote"},
      {"a line after the end", header + "\n" + recording::EndLine({}) + "\n" + report,
       "line 3: a line after the end"},
      {"a long line", header + "\n{\"event\":\"x\",\"pad\":\"" + std::string(9000, 'a') + "\"}",
       "line 2: longer than 8192 bytes"},
      {"a long text", replaced(header, "\"linux\"", "\"" + std::string(600, 'l') + "\""),
       "line 1: \"platform\" is longer than 512 bytes"},
      {"negative time", header + "\n" + replaced(report, "\"time_us\":1", "\"time_us\":-1"),
       "line 2: \"time_us\""},
  };
  for (const Case& c : cases) {
    recording::Recording r;
    // No case could yield seven devices, so a parser that cleared or half filled its output before
    // failing would be noticed.
    r.devices.resize(7);  // untouched by a refusal
    std::string error;
    EXPECT_FALSE(recording::Parse(c.text, r, error)) << c.what;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(r.devices.size(), 7u) << c.what;
  }
}

TEST(Recording, TooManyReportsOrBytesAreRefused) {
  std::string text = recording::HeaderLine(SomeHeader(1)) + "\n";
  const std::string line = recording::EventLine(1, SomeEvent(false, 0x27, 5)) + "\n";
  text.reserve(text.size() + line.size() * (recording::kMaxEventsPerDevice + 1));
  // The loop runs up to and including the limit, which makes 200001 reports, one more than is
  // allowed.
  for (size_t i = 0; i <= recording::kMaxEventsPerDevice; ++i) text += line;
  recording::Recording r;
  std::string error;
  EXPECT_FALSE(recording::Parse(text, r, error));
  EXPECT_NE(error.find("more than 200000 reports"), std::string::npos) << error;
  // The text as a whole has a limit too, and this one is a single byte over it.
  EXPECT_FALSE(recording::Parse(std::string(recording::kMaxBytes + 1, ' '), r, error));
  EXPECT_NE(error.find("longer than"), std::string::npos) << error;
}

// A new field or a new kind of event can be added without raising the format number, since older
// readers skip both. A raised number is refused, as the malformed cases show.
TEST(Recording, FieldsAndEventsOfALaterVersionAreIgnored) {
  std::string header = recording::HeaderLine(SomeHeader(1));
  // Position 1 is just behind the opening brace, so the unknown field comes before all known ones.
  header.insert(1, "\"new_field\":7,");
  const std::string text = header + "\n{\"event\":\"note\",\"text\":\"hi\"}\n";
  recording::Recording r;
  std::string error;
  ASSERT_TRUE(recording::Parse(text, r, error)) << error;
  EXPECT_EQ(r.devices.size(), 1u);
}

// Builds a data report for block 0x012C, which is 300, and checks which bytes redaction leaves
// alone, which it clears and which it computes anew.
TEST(Recording, RedactionBlanksTheImageAndKeepsTheBlock) {
  Report data{};
  data.bytes[0] = CProtocolMQ84::kDataCommand;
  data.bytes[1] = 0x01;
  data.bytes[2] = 0x2C;
  // The values run from 0xA4 to 0xC3 and none is zero, so a zero found later was put there by the
  // redaction.
  for (int i = 4; i < 36; ++i) data.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  data.bytes[kChecksumIndex] = ReportChecksum(data.bytes, kChecksumIndex);
  Report redacted = data;
  recording::Redact(redacted);
  EXPECT_EQ(redacted.bytes[0], CProtocolMQ84::kDataCommand);
  EXPECT_EQ(redacted.bytes[1], 0x01);
  EXPECT_EQ(redacted.bytes[2], 0x2C);
  for (int i = 4; i < 36; ++i) EXPECT_EQ(redacted.bytes[i], 0) << i;
  // The checksum has to be computed again over the blanked bytes, or the redacted report would no
  // longer be a valid one. The next check makes sure it is not simply the old value.
  EXPECT_EQ(redacted.bytes[kChecksumIndex], ReportChecksum(redacted.bytes, kChecksumIndex));
  EXPECT_NE(redacted.bytes[kChecksumIndex], data.bytes[kChecksumIndex]);

  // The same bytes under the header command: the command alone decides whether a report is
  // redacted. Comparing the full length also shows that the checksum is not recomputed for a
  // report that is left alone.
  Report header = data;
  header.bytes[0] = CProtocolMQ84::kHeaderCommand;
  Report untouched = header;
  recording::Redact(untouched);
  EXPECT_EQ(0, std::memcmp(untouched.bytes, header.bytes, kReportLength));
}

TEST(JsonText, StringsRoundTripAndEscapesDecode) {
  // Covers the empty string, the characters JSON must escape, two control bytes, and UTF-8
  // sequences of two, three and four bytes.
  const std::string texts[] = {"", "plain", "quote \" back \\ slash", "tab\tnew\nline\x01\x7f",
                               "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"};
  for (const std::string& t : texts) {
    base::FlatJsonObject o;
    std::string error;
    ASSERT_TRUE(o.Parse("{\"k\":" + base::JsonString(t) + "}", error)) << error;
    EXPECT_EQ(o.String("k"), std::optional<std::string>(t));
  }
  base::FlatJsonObject o;
  std::string error;
  ASSERT_TRUE(
      o.Parse(R"({"a":"\u00e9\ud83d\ude00\ud800x","n":-12,"f":1.5e3,"t":true,"z":null})", error))
      << error;
  // The surrogate pair d83d de00 is joined into one four-byte character. The lone d800 has no
  // partner and becomes the replacement character, and the x after it is kept.
  EXPECT_EQ(o.String("a"), std::optional<std::string>("\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx"));
  EXPECT_EQ(o.Integer("n"), std::optional<int64_t>(-12));
  // A value of the wrong kind reads as absent, not as an error: -12 is no unsigned number, 1.5e3
  // is no integer although it equals 1500, and null is no string.
  EXPECT_FALSE(o.Unsigned("n").has_value());
  EXPECT_FALSE(o.Integer("f").has_value());
  EXPECT_EQ(o.Number("f"), std::optional<double>(1500.0));
  EXPECT_EQ(o.Bool("t"), std::optional<bool>(true));
  EXPECT_FALSE(o.String("z").has_value());
  for (const char* bad : {"{\"a\":01}", "{\"a\":1.}", "{\"a\":-}", "{\"a\" 1}", "{\"a\":1,}",
                          "{\"a\":1} x", "[1]", "{\"a\":tru}", "{\"a\":99999999999999999999}"}) {
    base::FlatJsonObject b;
    const bool parsed = b.Parse(bad, error);
    // The last one is well-formed JSON whose number no integer type holds.
    if (parsed) {
      // Whether the parser or the accessor turns the number down is left open; what matters is
      // that no integer comes out, cut off or wrapped round.
      EXPECT_FALSE(b.Integer("a").has_value()) << bad;
    } else {
      EXPECT_FALSE(error.empty()) << bad;
    }
  }
}

}  // namespace
