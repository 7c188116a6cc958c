// The one writer of the command line's JSON lines (docs/json-output.md): each
// line an object that starts with "format", "time" and "event".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"

inline constexpr int kJsonFormat = 1;

class JsonLine {
 public:
  explicit JsonLine(std::string_view event);

  JsonLine& Add(std::string_view key, std::string_view value);
  JsonLine& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonLine& Add(std::string_view key, int64_t value);
  JsonLine& Add(std::string_view key, int value) { return Add(key, static_cast<int64_t>(value)); }
  JsonLine& Add(std::string_view key, bool value);
  // A number of seconds, to the millisecond.
  JsonLine& AddSeconds(std::string_view key, double seconds);
  JsonLine& Add(std::string_view key, const std::vector<std::string>& values);

  // The whole object, without a newline.
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_;
};

// A JSON string literal (quotes included) for UTF-8 text.
using base::JsonString;

// Now, in UTC: "2026-01-31T12:34:56.789Z".
using base::UtcTimeStamp;
