#include <gtest/gtest.h>

#include "base/text.h"

TEST(Text, Utf8RoundTripAndCaseFolding) {
  const std::string mixed = "/dev/hidraw0 读访问 \xF0\x9F\x94\x8C";
  EXPECT_EQ(base::Utf16ToUtf8(base::Utf8ToUtf16(mixed)), mixed);
  EXPECT_EQ(base::Utf8ToUtf16("\xE6\x9C\xAA").size(), 1u);
  EXPECT_EQ(base::Utf8ToUtf16("\xE6\x9C").back(), u'\xFFFD') << "truncated sequence";

  EXPECT_TRUE(base::EqualsIgnoringAsciiCase(u"EMU#VID_1209", u"emu#vid_1209"));
  EXPECT_FALSE(base::EqualsIgnoringAsciiCase(u"a", u"ab"));
  EXPECT_FALSE(base::EqualsIgnoringAsciiCase(u"\u00C4", u"\u00E4")) << "only A-Z fold";

  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  base::CopyTruncated(buffer, 4, u"abcdef");
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(base::BoundedLength(buffer, 4), 3u);
}

// Ill-formed UTF-8 never decodes to a character: each maximal piece of a
// broken sequence is one U+FFFD. Overlong forms are the classic way to slip
// a control character (ESC is "\xC0\x9B" overlong) past a byte filter.
TEST(Text, Utf8DecodingRejectsOverlongSurrogateAndOutOfRangeForms) {
  struct Case {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"\xC0\x9B[31m", u"\uFFFD\uFFFD[31m"},    // overlong ESC
      {"\xC1\xBF", u"\uFFFD\uFFFD"},            // overlong DEL
      {"\xE0\x80\x9B", u"\uFFFD\uFFFD\uFFFD"},  // three-byte overlong ESC
      {"\xF0\x80\x80\x9B", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\x9B", u"\uFFFD"},        // a lone continuation byte
      {"a\xE6\x9C", u"a\uFFFD"},  // cut short: one piece
      {"\xE6\x9Cx", u"\uFFFDx"},
      {"\xC2\x9B", u"\u009B"},  // well-formed (C1, dropped later)
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Text, PrintableTextDropsC0DelAndC1AndMendsLoneSurrogates) {
  EXPECT_EQ(base::PrintableText(u"A\u001B[31mB\u007FC\u0080D\u009BE\u009FF\u00A0G"),
            u"A[31mBCDEF\u00A0G");
  EXPECT_EQ(base::PrintableText(u"\t\r\nx"), u"x");
  EXPECT_EQ(base::PrintableText(u"\U0001F50C"), u"\U0001F50C") << "a pair stays";
  const std::u16string lone = {u'a', static_cast<char16_t>(0xD800), u'b',
                               static_cast<char16_t>(0xDC00)};
  EXPECT_EQ(base::PrintableText(lone), u"a\uFFFDb\uFFFD");
}
