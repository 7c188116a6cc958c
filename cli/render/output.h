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
//
// Output never holds the program: what is queued for a stream is bounded
// (a line beyond the bound is left out and counted), and after a stop
// (Ctrl-C, SIGTERM, SIGHUP) what is left gets a bounded time to reach its
// reader before the program ends without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace out {

// Called once at start-up, after the standard descriptors are in place;
// `closedAtStart` has a bit (1 << fd) for each that was closed then: its
// output counts as not written. Starts the writing threads (without them,
// when the system has none to give, lines are written in place).
void Configure(bool quiet, unsigned closedAtStart);
// Writes out what is queued, waiting for slow readers, and ends the writing
// threads. The program's last call. After a stop the wait is bounded
// (kDrainAfterStopMs): false when a reader did not take everything by then;
// the writing threads are still in their writes, and the program must end
// without waiting for them (std::_Exit).
bool Close();
// The program is asked to stop: from now on waits for readers are bounded.
// Async-signal-safe.
void NoteStop();
inline constexpr int kDrainAfterStopMs = 2000;

// Standard error, one whole line (the newline is added); not with --quiet.
void ErrorLine(std::string_view line);
// The program's last line on standard error; printed also with --quiet.
void LastLine(std::string_view line);
// Something that went wrong beside the runs (a log, counters, a recording):
// standard error, also with --quiet, and never left out for the bound.
void FaultLine(std::string_view line);
// Standard output, one whole line.
void OutputLine(std::string_view line);
// True once a line for standard output could not be written; waits until
// what is queued for standard output has been written or given up (after
// a stop, no longer than Close would).
bool OutputFailed();
// Lines left out so far because their stream's queue was full: its reader
// did not keep up.
struct LeftOut {
  uint64_t output = 0;
  uint64_t error = 0;
};
LeftOut LinesLeftOut();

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
// `alert`: the row stands out (in red where the terminal shows colours and
// NO_COLOR is not set); its words must say what it is without the colour.
void DrawRow(int row, std::string_view text, bool alert = false);
// Leaves the board as it is drawn; the next line starts below it.
void CloseBoard();
// Adds rows below an open board (a station that sees more slots).
void GrowBoard(int rows);
int TerminalColumns();

std::string Utf8(std::u16string_view text);

}  // namespace out
