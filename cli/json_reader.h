// Reading back a JSON line this program wrote (its station log): one flat
// object whose values are strings, numbers, booleans, null or arrays of
// strings. Anything else, or a line cut off, is not such a line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class JsonFields {
 public:
  // False when `line` is not one such object; the fields are then empty.
  bool Parse(std::string_view line);
  // A string value, decoded; none for a missing key or another kind.
  std::optional<std::string> String(const std::string& key) const;
  // Any value as it stands in the line (strings quoted and escaped).
  std::optional<std::string> Raw(const std::string& key) const;

 private:
  std::map<std::string, std::string> strings_;
  std::map<std::string, std::string> raw_;
};
