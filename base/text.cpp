/*
 * Converts between UTF-8 and UTF-16 and prepares UTF-16 text for display, comparison and
 * fixed-size buffers. Decoding goes one code point at a time through DecodeUtf8, which moves the
 * caller's position by at least one byte even on bad input, so a loop over it ends. Malformed
 * input is never reported as an error: U+FFFD takes its place in both directions, and the rest of
 * the text is still converted. The functions share no state.
 */
#include "base/text.h"

namespace base {

// `pos` must lie inside the text, since the lead byte is read without a check.
char32_t DecodeUtf8(std::string_view utf8, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The well-formed sequences: the lead gives the length and the range of
  // the second byte, which keeps out overlong forms (C0, C1, E0 80-9F,
  // F0 80-8F), surrogates (ED A0-BF) and what lies above U+10FFFF (F4 90-,
  // F5-FF); every later byte is 80-BF.
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;  // a continuation byte alone, or a byte that never leads
    return 0xFFFD;
  }
  // Stops at the first byte that does not fit and leaves it for the next call: E6 9C 'x' consumes
  // two bytes, gives one U+FFFD, and 'x' survives. If the second byte is already out of range, as
  // in ED A0 80, only the lead is consumed.
  size_t k = 1;
  for (; k < length; ++k) {
    if (pos + k >= utf8.size()) break;
    const unsigned char c = byte(pos + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  pos += k;  // the whole sequence, or the maximal piece of a broken one
  return k == length ? cp : 0xFFFD;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, pos);
    if (cp >= 0x10000) {
      // U+1F50C leaves 0xF50C, whose upper ten bits give D83D and lower ten DD0C.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u16string PrintableText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;  // C0, DEL, C1
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out.push_back(c);
      // Takes the low half along with its high one; left to the next round it would look like a
      // lone surrogate and be replaced.
      out.push_back(text[++i]);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // The reverse of the split in Utf8ToUtf16: D83D DD0C becomes U+1F50C again.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Returns `capacity` when there is no zero within it, so an unterminated buffer counts as full.
size_t BoundedLength(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

void CopyTruncated(char16_t* destination, size_t capacity, std::u16string_view source) {
  // Without room for the terminator nothing can be written; capacity - 1 below would also wrap
  // around to a huge count.
  if (capacity == 0) return;
  // With capacity 4, "abcdef" is cut to three units and the zero goes to index 3.
  size_t n = source.size() < capacity - 1 ? source.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i) destination[i] = source[i];
  destination[n] = 0;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  // Equal lengths also keep the index within `b` in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace base
