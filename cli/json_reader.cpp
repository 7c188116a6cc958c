/*
 * Parses one line of flat JSON into two maps, one with the decoded strings and one with the text
 * of each value as it stood. JsonFields::Parse drives a Reader, a cursor whose methods move
 * forward over the line and return false on a mismatch. The maps are filled as locals and moved
 * into the object only once the closing brace and the end of the line are reached, so a line that
 * fails halfway leaves no fields.
 */
#include "json_reader.h"

#include <cstdint>

namespace {

class Reader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Line breaks are not skipped, so a line passed with its newline still on fails at End().
  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // A mismatch uses up the blanks but not the character, so the caller can go on to try another.
  bool Take(char c) {
    Space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool End() {
    Space();
    return at_ == text_.size();
  }
  size_t At() const { return at_; }
  std::string_view Since(size_t from) const { return text_.substr(from, at_ - from); }

  // A string literal, decoded into UTF-8.
  bool String(std::string& out) {
    out.clear();
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // JSON wants control characters escaped. The cast keeps UTF-8 bytes from 0x80 up, negative
      // where char is signed, from being refused here.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (!Unicode(out)) return false;
          break;
        default:
          return false;
      }
    }
    // Reached when the text ends before the closing quote.
    return false;
  }

  // A number, true, false or null: checked for its shape only.
  bool Scalar() {
    Space();
    for (const std::string_view word : {"true", "false", "null"}) {
      // Only the beginning is compared: "truex" passes here and leaves the x, which Parse then
      // refuses as neither a comma nor a closing brace.
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    const size_t from = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // The order of signs, points and exponents is not checked; one digit among them is enough.
    bool digits = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      const bool digit = c >= '0' && c <= '9';
      if (!digit && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') break;
      digits = digits || digit;
      ++at_;
    }
    return digits && at_ > from;
  }

  // The elements are checked and dropped; Parse keeps the array only as raw text.
  bool StringArray() {
    if (!Take('[')) return false;
    if (Take(']')) return true;
    std::string ignored;
    do {
      if (!String(ignored)) return false;
    } while (Take(','));
    return Take(']');
  }

  bool Peek(char c) {
    Space();
    return at_ < text_.size() && text_[at_] == c;
  }

 private:
  // Takes exactly four digits with no blanks before them, each moving the value up by four bits:
  // "00e9" gives 0xE9.
  bool Hex4(uint32_t& value) {
    if (at_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool Unicode(std::string& out) {
    uint32_t code = 0;
    if (!Hex4(code)) return false;
    if (code >= 0xD800 && code < 0xDC00) {
      uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return false;
      at_ += 2;
      if (!Hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code < 0xE000) {
      // A low surrogate with no high one before it is no character.
      return false;
    }
    // Written as one to four bytes of UTF-8, by size: 0xE9 takes two, 0xC0 | 3 = 0xC3 and 0x80 |
    // 0x29 = 0xA9.
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return true;
  }

  std::string_view text_;
  // Never passes text_.size(), which keeps the substr calls within range.
  size_t at_ = 0;
};

}  // namespace

bool JsonFields::Parse(std::string_view line) {
  // Cleared first, so that a failed parse does not leave the fields of the line before.
  strings_.clear();
  raw_.clear();
  Reader r(line);
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> raw;
  if (!r.Take('{')) return false;
  if (!r.Take('}')) {
    do {
      std::string key;
      if (!r.String(key) || !r.Take(':')) return false;
      r.Space();
      // Taken after the blanks, so the raw text begins at the value itself.
      const size_t from = r.At();
      std::string value;
      if (r.Peek('"')) {
        if (!r.String(value)) return false;
        strings[key] = value;
      } else if (r.Peek('[')) {
        if (!r.StringArray()) return false;
      } else if (!r.Scalar()) {
        return false;
      }
      // A repeated key keeps the raw text of its last value.
      raw[key] = std::string(r.Since(from));
    } while (r.Take(','));
    if (!r.Take('}')) return false;
  }
  if (!r.End()) return false;
  strings_ = std::move(strings);
  raw_ = std::move(raw);
  return true;
}

std::optional<std::string> JsonFields::String(const std::string& key) const {
  const auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> JsonFields::Raw(const std::string& key) const {
  const auto it = raw_.find(key);
  if (it == raw_.end()) return std::nullopt;
  return it->second;
}
