// One run's row of a board: its label, a bar, the percent, blocks, rate and
// a state word, fitted to the terminal's width in columns.
#pragma once

#include <cstdint>
#include <string>

#include "outcome/events.h"

struct BoardRowFigures {
  int32_t percent = 0;
  int blocks = 0;
  int totalBlocks = 0;
  double seconds = 0;  // of the transfer so far: the rate's
  std::string state;   // "sending", then the result
};

// The image's blocks.
int BlocksOf(const ImageFacts& image);

// `label` keeps its end when the terminal is narrow (where paths and serial
// numbers differ); the bar takes what is left.
std::string BoardRow(const std::string& label, const BoardRowFigures& figures);
