/*
 * Formats one progress row: the figures are laid out first, the label is cut to what they leave,
 * and the bar fills the rest.
 */
#include "board_row.h"

#include <algorithm>
#include <cstdio>

#include "app/firmware_image.h"
#include "display_width.h"
#include "outcome/events.h"
#include "output.h"

int BlocksOf(const ImageFacts& image) {
  // Rounds up: a single byte beyond a full block costs one more block, and size 0 gives 0.
  return static_cast<int>((image.size + kImageBlockSize - 1) / kImageBlockSize);
}

std::string BoardRow(const std::string& label, const BoardRowFigures& f) {
  // Before any time has passed the rate is 0.0, which avoids a division by zero.
  const double rate = f.seconds > 0 ? f.blocks * kImageBlockSize / 1024.0 / f.seconds : 0.0;
  char figures[128];
  std::snprintf(figures, sizeof figures, " %3d%%  %d/%d blocks  %.1f KiB/s  %s", f.percent,
                f.blocks, f.totalBlocks, rate, f.state.c_str());
  // The row fits the terminal, counted in columns.
  const int width = out::TerminalColumns() - 1;
  const int figuresWidth = DisplayWidth(figures);
  const int labelRoom = std::max(12, width - figuresWidth - 12);
  const std::string shown = KeepEnd(label, labelRoom);
  // The 3 is the space and two brackets. With 80 columns, figures of 40 and a label of 10, the bar
  // gets min(30, 79 - 40 - 10 - 3) = 26, and 50 percent fills 13. Below 5 it is dropped.
  const int barWidth = std::min(30, width - figuresWidth - DisplayWidth(shown) - 3);
  std::string bar;
  if (barWidth >= 5) {
    const int filled = f.percent * barWidth / 100;
    bar = " [" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(barWidth - filled), '-') + "]";
  }
  return shown + bar + figures;
}
