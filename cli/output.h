// Writing to the terminal from several threads: whole lines, a board of
// progress rows redrawn in place on a terminal, and the verbose report trace.
//
// No caller ever waits for a terminal or a pipe: each of standard output and
// standard error has a thread of its own that writes what the callers queue
// (a terminal has one writer: when both are the same terminal, standard
// output's lines go through standard error's, above the board),
// so a reader that is slow, stalled (Ctrl-S) or gone never stands between a
// signal and the runs. Board rows are not queued but kept as last drawn, so
// a stalled terminal costs one copy of each row however often it is drawn.
// Output that cannot be written is given up, never retried: the program goes
// on with its runs, and a command whose output is its result (list) asks
// OutputFailed().
#pragma once

#include <string>
#include <string_view>

namespace out {

// Called once at start-up, after the standard descriptors are in place;
// `closedAtStart` has a bit (1 << fd) for each that was closed then: its
// output counts as not written. Starts the writing threads (without them,
// when the system has none to give, lines are written in place).
void Configure(bool quiet, unsigned closedAtStart);
// Writes out what is queued, waiting for slow readers, and ends the writing
// threads. The program's last call.
void Close();

// Standard error, one whole line (the newline is added); not with --quiet.
void ErrorLine(std::string_view line);
// The program's last line on standard error; printed also with --quiet.
void LastLine(std::string_view line);
// Standard output, one whole line.
void OutputLine(std::string_view line);
// True once a line for standard output could not be written; waits until
// what is queued for standard output has been written or given up.
bool OutputFailed();

// A line of the report trace on standard error, for the trace's own thread:
// it waits while much is queued, so that a stalled standard error holds the
// trace's bounded queue (which then drops reports) and nothing else.
void TraceLine(std::string_view line);
// The trace is closing: TraceLine waits no more (a waiting one goes on), so
// that the trace hands its last entries over and the last lines follow.
void EndTraceWaits();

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

}  // namespace out
