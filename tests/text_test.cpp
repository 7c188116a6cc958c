/*
 * Tests the conversions between UTF-8 and UTF-16, ASCII-only case folding and bounded copies into
 * fixed buffers.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

TEST(Text, Utf8RoundTripAndCaseFolding) {
  // The last character lies outside the 16-bit range, so the round trip also covers surrogate
  // pairs.
  const std::string mixed = "/dev/hidraw0 读访问 \xF0\x9F\x94\x8C";
  EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(mixed)), mixed);
  EXPECT_EQ(platform::Utf8ToUtf16("\xE6\x9C\xAA").size(), 1u);
  EXPECT_EQ(platform::Utf8ToUtf16("\xE6\x9C").back(), u'\xFFFD') << "truncated sequence";

  EXPECT_TRUE(platform::EqualsIgnoringAsciiCase(u"EMU#VID_1209", u"emu#vid_1209"));
  EXPECT_FALSE(platform::EqualsIgnoringAsciiCase(u"a", u"ab"));
  EXPECT_FALSE(platform::EqualsIgnoringAsciiCase(u"\u00C4", u"\u00E4")) << "only A-Z fold";

  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  platform::CopyTruncated(buffer, 4, u"abcdef");
  // The capacity includes the terminator, leaving three characters.
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(platform::BoundedLength(buffer, 4), 3u);
}
