// Writing to the terminal from several threads: whole lines under one lock,
// a board of progress rows redrawn in place on a terminal, and the verbose
// report log. Output that cannot be written is given up, never retried: the
// program goes on with its runs, and a command whose output is its result
// (list) asks OutputFailed().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace out {

// Called once at start-up, after the standard descriptors are in place;
// `closedAtStart` has a bit (1 << fd) for each that was closed then: its
// output counts as not written.
void Configure(bool quiet, unsigned closedAtStart);

// Standard error, one whole line (the newline is added); not with --quiet.
void ErrorLine(std::string_view line);
// The program's last line on standard error; printed also with --quiet.
void LastLine(std::string_view line);
// Standard output, one whole line.
void OutputLine(std::string_view line);
// True once a line for standard output could not be written.
bool OutputFailed();

// Progress on standard error. On a terminal that takes escape sequences
// (TERM other than dumb) the board holds `rows` lines, each redrawn in place
// and cut to the terminal's width; other lines are printed above it.
bool StderrIsTerminal();
void OpenBoard(int rows);
void DrawRow(int row, std::string_view text);
// Leaves the board as it is drawn; the next line starts below it.
void CloseBoard();
// Adds rows below an open board (a station that sees more slots).
void GrowBoard(int rows);
int TerminalColumns();

std::string Utf8(std::u16string_view text);

// "12.345 LABEL > 26 00 00 ..." for a report sent ('>') or received ('<').
void LogReport(std::string_view label, bool outgoing, const uint8_t* report, int length);

}  // namespace out
