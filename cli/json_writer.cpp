/*
 * Builds one JSON object as text, its fields in the order of the calls. The constructor opens the
 * brace and writes the format, the time and the event; later fields go through Key, which sets the
 * comma and escapes the key, and each adding method returns the line so that calls can be chained.
 * Repeated keys are not looked for.
 */
#include "json_writer.h"

#include <chrono>
#include <cstdio>

JsonLine::JsonLine(std::string_view event) : text_("{") {
  Add("format", kJsonFormat);
  Add("time", UtcTimeStamp());
  Add("event", event);
}

void JsonLine::Key(std::string_view key) {
  // A length of 1 is the opening brace alone, so the first field gets no comma.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonString(key);
  text_ += ':';
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::AddSeconds(std::string_view key, double seconds) {
  Key(key);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  text_ += text;
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  text_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += JsonString(values[i]);
  }
  text_ += ']';
  return *this;
}

std::string JsonString(std::string_view text) {
  std::string s = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are copied as they are and not taken for control
  // characters.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          s += buf;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\"";
}

std::string UtcTimeStamp() {
  using namespace std::chrono;
  // Cut to whole milliseconds first, so the last part stays within 000 to 999.
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{now - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}
