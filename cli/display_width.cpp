/*
 * Measures UTF-8 text in terminal columns and cuts it to a number of columns without splitting a
 * character. CodePointWidth looks a code point up in the two range tables, and DisplayWidth adds
 * up the results. KeepStart and KeepEnd walk the offsets from CharacterStarts and stop at the
 * first character that would pass the limit, so the result can be a column short where a wide
 * character did not fit.
 */
#include "display_width.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace {

// Both ends belong to the range; a single code point is written as both.
struct Range {
  char32_t first;
  char32_t last;
};

// Marks that combine with the character before them, and invisible format
// characters.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters, and the emoji that terminals draw
// two columns wide. Where a terminal draws one of these narrow, a row is a
// column short; never the other way round.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Tests the ranges one after the other, so their order in a table does not matter.
template <size_t N>
bool In(const Range (&ranges)[N], char32_t cp) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// The start offset of each character of `utf8`, and the text's length last.
std::vector<size_t> CharacterStarts(std::string_view utf8) {
  std::vector<size_t> starts;
  size_t pos = 0;
  while (pos < utf8.size()) {
    starts.push_back(pos);
    // Called only to move pos past one character; the code point is dropped.
    base::DecodeUtf8(utf8, pos);
  }
  // The closing offset gives the last character an end: "a" followed by a two-byte character
  // yields 0, 1, 3.
  starts.push_back(utf8.size());
  return starts;
}

// `start` is a copy, so the decoder's advance does not reach the caller.
int WidthAt(std::string_view utf8, size_t start) {
  return CodePointWidth(base::DecodeUtf8(utf8, start));
}

}  // namespace

int CodePointWidth(char32_t cp) {
  if (In(kZeroWidth, cp)) return 0;
  // A code point in neither table counts as one column, control characters included.
  return In(kWide, cp) ? 2 : 1;
}

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  size_t pos = 0;
  while (pos < utf8.size()) width += CodePointWidth(base::DecodeUtf8(utf8, pos));
  return width;
}

std::string KeepStart(std::string_view utf8, int columns) {
  const std::vector<size_t> starts = CharacterStarts(utf8);
  int width = 0;
  size_t end = 0;
  // The closing offset starts no character and is left out; empty text has only that one and gives
  // an empty string.
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    width += WidthAt(utf8, starts[i]);
    // Marks of width 0 after the last character that fits do not pass the limit, so they stay with
    // it.
    if (width > columns) break;
    end = starts[i + 1];
  }
  return std::string(utf8.substr(0, end));
}

std::string KeepEnd(std::string_view utf8, int columns) {
  if (DisplayWidth(utf8) <= columns) return std::string(utf8);
  constexpr std::string_view kEllipsis = "...";
  const int room = columns - static_cast<int>(kEllipsis.size());
  // With fewer than three columns the ellipsis itself is cut: two columns give two dots.
  if (room < 0) return KeepStart(kEllipsis, columns);
  const std::vector<size_t> starts = CharacterStarts(utf8);
  int width = 0;
  size_t begin = utf8.size();
  // Walks back from the last character, with the decrement in the condition so that the unsigned
  // index stops after 0. "/dev/hidraw12" in 8 columns has room for 5 and becomes "...raw12".
  for (size_t i = starts.size() - 1; i-- > 0;) {
    width += WidthAt(utf8, starts[i]);
    if (width > room) break;
    begin = starts[i];
  }
  std::string kept(kEllipsis);
  kept += utf8.substr(begin);
  return kept;
}
