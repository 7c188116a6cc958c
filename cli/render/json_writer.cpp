/*
 * Builds one JSON object as text, piece by piece. Each Add writes the key, then the value, and
 * returns the line for chaining; keys are not checked for duplicates.
 */
#include "json_writer.h"

#include <cstdio>

JsonLine::JsonLine(std::string_view event) : JsonLine(event, UtcTimeStamp()) {}

JsonLine::JsonLine(std::string_view event, std::string_view time) : text_("{") {
  // These three come first in every event, before any key a caller adds.
  Add("format", kJsonFormat);
  Add("time", time);
  Add("event", event);
}

std::string SecondsText(double seconds) {
  char text[32];
  // Always three decimals: 3.25 becomes 3.250. The plain station record uses this text too.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

void JsonLine::Key(std::string_view key) {
  // The text starts as a lone brace, so a size of 1 means no key has been written and no comma is
  // due.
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
  text_ += SecondsText(seconds);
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
