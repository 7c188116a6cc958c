/*
 * Writes string literals and time stamps for JSON lines, and reads such a line back into name and
 * value pairs. Parse drives a Reader, a cursor that moves forward over the line and reports the
 * column where it stopped. The pairs gather in a local list and reach the object only once the
 * whole line has been accepted, so a refused line leaves nothing behind. Numbers stay in their
 * written form; the typed getters look a name up and convert the text on each call, so range and
 * form are judged there and not during the parse.
 */
#include "base/json_text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace base {

// Bytes from 0x80 up pass through unchanged, which keeps multi-byte UTF-8 sequences whole. The
// loop variable is unsigned for that reason: as a negative char such a byte would fall below 0x20
// and be escaped.
std::string JsonString(std::string_view text) {
  std::string s = "\"";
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
  // Cut to milliseconds first, so that the day and the time of day come from the same instant and
  // the subseconds print as three digits.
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

namespace {

// Takes a code point that is not a surrogate; Escape replaces lone ones before it calls this.
// U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A cursor over one line; every step is bounded by the line's length.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // A line feed is not skipped, so one between two tokens makes the parse fail.
  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Spaces are consumed even when the character does not match, so an error raised after a failed
  // Take gives the column of the next token and not of the gap before it.
  bool Take(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }
  size_t Position() const { return pos_; }

  // Reads a quoted string and decodes its escapes into `out`, which holds a partial text when the
  // call fails. Bytes from 0x80 up are copied without a check that they form valid UTF-8.
  bool String(std::string& out, std::string& error) {
    out.clear();
    if (!Take('"')) return Fail("a string expected", error);
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("a control character in a string", error);
      if (c == '\\') {
        if (!Escape(out, error)) return false;
      } else {
        out += static_cast<char>(c);
      }
      // Checked after each step, against the decoded size: one step adds at most four bytes, so
      // `out` never grows far past the limit, however long the line is. A text of exactly kMaxText
      // bytes is accepted.
      if (out.size() > FlatJsonObject::kMaxText) return Fail("a string too long", error);
    }
    return Fail("a string without its closing quote", error);
  }

  // Chooses by the first character and leaves Number for last, so a misspelt word such as `nul`
  // ends there as "a value expected".
  bool Value(JsonValue& value, bool stringArrays, std::string& error) {
    SkipSpace();
    if (pos_ >= text_.size()) return Fail("a value expected", error);
    const char c = text_[pos_];
    if (c == '"') {
      value.kind = JsonValue::Kind::kString;
      return String(value.text, error);
    }
    if (c == '[' && stringArrays) return StringArray(value, error);
    if (c == '{' || c == '[') return Fail("a nested object or array", error);
    // Word does not look at what follows: `truex` matches here, and the caller then refuses the
    // `x` where it wants a comma or a closing brace.
    if (Word("true")) {
      value.kind = JsonValue::Kind::kBool;
      value.flag = true;
      return true;
    }
    if (Word("false")) {
      value.kind = JsonValue::Kind::kBool;
      value.flag = false;
      return true;
    }
    if (Word("null")) {
      value.kind = JsonValue::Kind::kNull;
      return true;
    }
    return Number(value, error);
  }

 private:
  bool StringArray(JsonValue& value, std::string& error) {
    value.kind = JsonValue::Kind::kStringArray;
    value.items.clear();
    // Cannot fail, since Value has just seen the bracket; it only steps over it.
    Take('[');
    if (Take(']')) return true;
    for (;;) {
      // Tested before an item is read: 64 strings pass, and a comma after the 64th is refused
      // whatever follows it.
      if (value.items.size() == FlatJsonObject::kMaxMembers) {
        return Fail("an array too long", error);
      }
      std::string item;
      if (!String(item, error)) return false;
      value.items.push_back(std::move(item));
      if (Take(']')) return true;
      // After a comma the loop demands another string, which is what refuses a trailing comma as
      // in ["x",].
      if (!Take(',')) return Fail("',' or ']' expected", error);
    }
  }
  // Columns count bytes from 1. Returns false so that callers can report and leave in one
  // statement.
  bool Fail(const char* what, std::string& error) {
    error = std::string(what) + " at column " + std::to_string(pos_ + 1);
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // May have moved past some digits when it fails; a caller that wants to go on must put the
  // position back itself.
  bool Hex4(uint32_t& unit) {
    if (pos_ + 4 > text_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      int d = -1;
      if (h >= '0' && h <= '9') d = h - '0';
      if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      if (d < 0) return false;
      unit = unit * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }
  // Called with the backslash already consumed.
  bool Escape(std::string& out, std::string& error) {
    if (pos_ >= text_.size()) return Fail("an escape cut off", error);
    const char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        uint32_t unit = 0;
        if (!Hex4(unit)) return Fail("a bad \\u escape", error);
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          uint32_t low = 0;
          // A high surrogate takes the low one that follows; alone it is
          // not a character.
          if (pos_ + 6 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
            const size_t back = pos_;
            pos_ += 2;
            if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = back;
              cp = 0xFFFD;
            }
          } else {
            cp = 0xFFFD;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        return true;
      }
      default:
        return Fail("an unknown escape", error);
    }
  }
  bool Number(JsonValue& value, std::string& error) {
    // JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const size_t start = pos_;
    // Steps over a run of digits and returns how many there were; zero tells the caller that a
    // required part is absent.
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const size_t intStart = pos_;
    const size_t intDigits = digits();
    // Refuses a leading zero, as in 012, while 0, -0 and 0.5 pass.
    if (intDigits == 0 || (intDigits > 1 && text_[intStart] == '0')) {
      // Back to the start, so that the column names the value itself and not the place after a
      // minus sign.
      pos_ = start;
      return Fail("a value expected", error);
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return Fail("a number without digits after its point", error);
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Fail("a number without digits in its exponent", error);
    }
    if (pos_ - start > 64) return Fail("a number too long", error);
    value.kind = JsonValue::Kind::kNumber;
    // Kept as written, so that NumberText can copy it exactly and an integer beyond a double's
    // precision loses nothing.
    value.text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// The text has passed Number's grammar, so without a point or exponent only an optional minus and
// digits remain. 1e3 is no plain integer, although its value is whole.
bool IsPlainInteger(const std::string& text) {
  return text.find_first_of(".eE") == std::string::npos;
}

}  // namespace

// The old members go first, so a failed call leaves the object empty even if it was filled before.
bool FlatJsonObject::Parse(std::string_view line, std::string& error, bool stringArrays) {
  members_.clear();
  Reader r(line);
  std::vector<std::pair<std::string, JsonValue>> members;
  if (!r.Take('{')) {
    error = "not a JSON object";
    return false;
  }
  if (!r.Take('}')) {
    for (;;) {
      std::pair<std::string, JsonValue> member;
      if (!r.String(member.first, error)) return false;
      if (!r.Take(':')) {
        error = "':' expected at column " + std::to_string(r.Position() + 1);
        return false;
      }
      if (!r.Value(member.second, stringArrays, error)) return false;
      for (const auto& m : members) {
        if (m.first == member.first) {
          error = "the name \"" + member.first + "\" given twice";
          return false;
        }
      }
      if (members.size() == kMaxMembers) {
        error = "more than " + std::to_string(kMaxMembers) + " names";
        return false;
      }
      members.push_back(std::move(member));
      if (r.Take('}')) break;
      if (!r.Take(',')) {
        error = "',' or '}' expected at column " + std::to_string(r.Position() + 1);
        return false;
      }
    }
  }
  if (!r.AtEnd()) {
    error = "text after the object at column " + std::to_string(r.Position() + 1);
    return false;
  }
  members_ = std::move(members);
  return true;
}

// The pointer leads into the member list and is valid only until the next Parse or the object's
// end. A member whose value is null is still found; only an absent name gives nullptr.
const JsonValue* FlatJsonObject::Find(std::string_view name) const {
  for (const auto& m : members_) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

std::optional<std::string> FlatJsonObject::String(std::string_view name) const {
  const JsonValue* v = Find(name);
  if (v == nullptr || v->kind != JsonValue::Kind::kString) return std::nullopt;
  return v->text;
}

std::optional<int64_t> FlatJsonObject::Integer(std::string_view name) const {
  const JsonValue* v = Find(name);
  if (v == nullptr || v->kind != JsonValue::Kind::kNumber || !IsPlainInteger(v->text)) {
    return std::nullopt;
  }
  int64_t n = 0;
  const auto r = std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
  // A value outside int64_t, such as 9223372036854775808, sets the error code and gives nullopt
  // instead of a clamped number.
  if (r.ec != std::errc() || r.ptr != v->text.data() + v->text.size()) return std::nullopt;
  return n;
}

std::optional<uint64_t> FlatJsonObject::Unsigned(std::string_view name) const {
  const JsonValue* v = Find(name);
  // Any minus sign is refused, so -0 is absent here while Integer reads it as 0. Looking at
  // text[0] needs no length check, because a parsed number has at least one digit.
  if (v == nullptr || v->kind != JsonValue::Kind::kNumber || !IsPlainInteger(v->text) ||
      v->text[0] == '-') {
    return std::nullopt;
  }
  uint64_t n = 0;
  const auto r = std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
  if (r.ec != std::errc() || r.ptr != v->text.data() + v->text.size()) return std::nullopt;
  return n;
}

std::optional<double> FlatJsonObject::Number(std::string_view name) const {
  const JsonValue* v = Find(name);
  if (v == nullptr || v->kind != JsonValue::Kind::kNumber) return std::nullopt;
  // strtod reads the C locale's point, which the programs never change.
  char* end = nullptr;
  const double d = std::strtod(v->text.c_str(), &end);
  // If strtod stopped early, at a point it did not recognise for instance, the value is refused
  // rather than cut to its integer part.
  if (end != v->text.c_str() + v->text.size()) return std::nullopt;
  return d;
}

std::optional<bool> FlatJsonObject::Bool(std::string_view name) const {
  const JsonValue* v = Find(name);
  if (v == nullptr || v->kind != JsonValue::Kind::kBool) return std::nullopt;
  return v->flag;
}

std::optional<std::string> FlatJsonObject::NumberText(std::string_view name) const {
  const JsonValue* v = Find(name);
  if (v == nullptr || v->kind != JsonValue::Kind::kNumber) return std::nullopt;
  return v->text;
}

}  // namespace base
