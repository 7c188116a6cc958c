// A station's log read back in pieces: whole lines, CR LF as LF, a line over
// the bound and a cut-off last line counted, never handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/line_splitter.h"

namespace {

TEST(LineSplitter, SplitsLinesAcrossPiecesAndCountsWhatIsNotALine) {
  struct Case {
    std::string text;
    size_t piece;  // bytes fed at a time
    std::vector<std::string> lines;
    uint64_t skipped;
    bool cut;
  };
  const Case cases[] = {
      {"a\nbb\n", 1, {"a", "bb"}, 0, false},
      {"a\r\nbb\r\n", 2, {"a", "bb"}, 0, false},    // written on Windows
      {"a\nbb\nccc", 3, {"a", "bb"}, 1, true},      // the last line cut off
      {"a\n123456789\nb\n", 4, {"a", "b"}, 1, false},  // over the bound of 8
      {"123456789", 100, {}, 1, true},
      {"\n\n", 1, {"", ""}, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    const sys::LineSplitter::LineFn collect = [&](std::string_view l) { got.emplace_back(l); };
    sys::LineSplitter lines(8, collect);
    for (size_t at = 0; at < c.text.size(); at += c.piece) {
      lines.Feed(c.text.data() + at, std::min(c.piece, c.text.size() - at));
    }
    EXPECT_EQ(lines.Finish(), c.cut) << c.text;
    EXPECT_EQ(got, c.lines) << c.text;
    EXPECT_EQ(lines.Skipped(), c.skipped) << c.text;
  }
}

}  // namespace
