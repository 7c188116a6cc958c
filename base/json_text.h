// JSON text for the lines the programs write and read: string literals, and
// the one reader of the tree: one flat object (names with strings, numbers,
// true, false or null, and where the caller takes them arrays of strings; no
// nested object), as a file of JSON lines holds them. The reading is bounded
// and refuses anything else with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A JSON string literal (quotes included) for UTF-8 text; control
// characters and DEL are escaped.
std::string JsonString(std::string_view text);

// Now, in UTC, as the lines carry it: "2026-01-31T12:34:56.789Z".
std::string UtcTimeStamp();

struct JsonValue {
  enum class Kind { kString, kNumber, kBool, kNull, kStringArray };
  Kind kind = Kind::kNull;
  std::string text;                 // a string's UTF-8 text, or a number as written
  bool flag = false;                // a boolean's value
  std::vector<std::string> items;   // an array's strings
};

class FlatJsonObject {
 public:
  // At most this many members, and names and strings of at most this many
  // bytes once decoded.
  static constexpr size_t kMaxMembers = 64;
  static constexpr size_t kMaxText = 4096;

  // False with `error` naming what is wrong (and where); the object is then
  // empty. A name given twice is refused, and so is an array unless
  // `stringArrays` (then an array of at most kMaxMembers strings).
  bool Parse(std::string_view line, std::string& error, bool stringArrays = false);

  const JsonValue* Find(std::string_view name) const;
  // The member as the type asked for; nullopt when it is absent or of
  // another type (an integer: a number without fraction or exponent, within
  // the type's range).
  std::optional<std::string> String(std::string_view name) const;
  std::optional<int64_t> Integer(std::string_view name) const;
  std::optional<uint64_t> Unsigned(std::string_view name) const;
  std::optional<double> Number(std::string_view name) const;
  std::optional<bool> Bool(std::string_view name) const;
  // A number as the line writes it (for a copy into another line).
  std::optional<std::string> NumberText(std::string_view name) const;
  const std::vector<std::pair<std::string, JsonValue>>& Members() const { return members_; }

 private:
  std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace base
