// UTF-16 text helpers. Paths, names and messages are UTF-16 throughout the
// system; these convert at the edges (file system, terminal) and copy into the
// fixed-size text members of records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Strict UTF-8: overlong forms, surrogates, code points above U+10FFFF and
// broken sequences never decode to a character; each maximal piece of such a
// sequence becomes one U+FFFD (so "\xC0\x9B", an overlong ESC, is two).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The code point at `pos` of `utf8`, decoded as Utf8ToUtf16 decodes;
// `pos` moves past it (U+FFFD for an ill-formed piece).
char32_t DecodeUtf8(std::string_view utf8, size_t& pos);

// A text from outside (a device's serial number, name or location) as it
// may be shown: C0 controls, DEL and C1 controls dropped, a lone surrogate
// replaced by U+FFFD. Nothing in it can move a terminal's cursor or start
// an escape sequence.
std::u16string PrintableText(std::u16string_view text);

// Length up to the terminating zero, never reading past `capacity` units.
size_t BoundedLength(const char16_t* text, size_t capacity);

// Copies at most capacity - 1 units of `source` and always terminates.
// Units behind the terminator are left as they were.
void CopyTruncated(char16_t* destination, size_t capacity, std::u16string_view source);

// Equal when they differ at most in the case of the letters A-Z.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// The lines of a text held whole, one at a time, each without its '\n' (a
// last line without one included; nothing after a final '\n').
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  // False at the end of the text.
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace base
