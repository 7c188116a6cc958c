// The board's columns: characters counted by the columns a terminal gives
// them, and texts cut between characters, never inside one.
#include <gtest/gtest.h>

#include "cli/display_width.h"

namespace {

TEST(DisplayWidth, CountsColumnsNotBytes) {
  struct Case {
    const char* text;
    int columns;
  } cases[] = {
      {"", 0},
      {"EMU0001", 7},
      {"\xC3\xA9t\xC3\xA9", 3},         // é t é: two bytes, one column each
      {"e\xCC\x81", 1},                 // e and a combining acute
      {"\xE7\x94\xB5\xE6\xBA\x90", 4},  // two CJK characters
      {"\xF0\x9F\x94\x8C", 2},          // an emoji
      {"\xEF\xBC\xA1", 2},              // a fullwidth letter
      {"a\xE2\x80\x8B"
       "b",
       2},  // a zero-width space
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.columns) << c.text;
}

TEST(DisplayWidth, CutsBetweenCharactersToTheColumnsGiven) {
  const std::string wide = "A\xE7\x94\xB5\xE6\xBA\x90\xE7\x94\xB5";  // A, then 3 wide: 7 columns
  EXPECT_EQ(KeepStart(wide, 7), wide);
  EXPECT_EQ(KeepStart(wide, 4), "A\xE7\x94\xB5");
  EXPECT_EQ(KeepStart(wide, 2), "A") << "a wide character does not fit one column";
  EXPECT_EQ(KeepStart("e\xCC\x81x", 1), "e\xCC\x81") << "a mark stays with its letter";

  EXPECT_EQ(KeepEnd(wide, 7), wide) << "it fits";
  EXPECT_EQ(KeepEnd(wide, 6), "...\xE7\x94\xB5");
  EXPECT_EQ(KeepEnd(wide, 5), "...\xE7\x94\xB5");
  EXPECT_EQ(KeepEnd(wide, 4), "...");
  EXPECT_EQ(KeepEnd("abcdef", 5), "...ef");
  EXPECT_EQ(KeepEnd("abcdef", 2), "..") << "too narrow even for the dots";
  for (int columns = 0; columns <= 8; ++columns) {
    EXPECT_LE(DisplayWidth(KeepEnd(wide, columns)), columns) << columns;
    EXPECT_LE(DisplayWidth(KeepStart(wide, columns)), columns) << columns;
  }
}

}  // namespace
