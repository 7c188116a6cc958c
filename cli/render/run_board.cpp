/*
 * Keeps the figures of each run by its number and redraws that run's row on every progress event
 * and once more at its result, between the opening of the board in Chosen and its closing in
 * Concluded.
 */
#include "run_board.h"

#include "output.h"

namespace {

std::string LabelOf(const Device& d) { return d.serial.empty() ? d.path : d.serial; }
// Runs are numbered from 1 and rows from 0: run 1 draws on row 0.
int RowOf(uint64_t run) { return static_cast<int>(run) - 1; }

}  // namespace

void RunBoard::Chosen(size_t runs) { out::OpenBoard(static_cast<int>(runs)); }

void RunBoard::Started(const StartEvent& e) {
  rows_[e.run].totalBlocks = BlocksOf(e.image);
}

void RunBoard::Progressed(const ProgressEvent& e) {
  BoardRowFigures& row = rows_[e.run];
  row.percent = e.percent;
  row.blocks = e.blocks;
  row.totalBlocks = e.totalBlocks;
  row.seconds = e.seconds;
  row.state = "sending";
  out::DrawRow(RowOf(e.run), BoardRow(LabelOf(*e.device), row));
}

void RunBoard::Finished(const ResultEvent& e) {
  BoardRowFigures& row = rows_[e.run];
  // Percent and blocks stay as the last progress left them, so a failed run's bar shows how far it
  // came.
  row.seconds = e.seconds.value_or(0);
  row.state = e.reason ? e.reason : e.result;
  out::DrawRow(RowOf(e.run), BoardRow(LabelOf(*e.device), row));
}

void RunBoard::Concluded(const Verdict&) { out::CloseBoard(); }
