#include "output.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "display_width.h"
#include "base/text.h"
#include "platform/program_system.h"

namespace out {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;
// Bytes queued for a descriptor beyond which a trace line waits for room.
constexpr size_t kTraceBacklog = 256 * 1024;

enum class Kind { kLine, kOpenBoard, kGrowBoard, kCloseBoard };
struct Item {
  Kind kind;
  std::string text;  // a line, without its newline
};

// One standard descriptor and the thread that writes to it. All under g_lock.
struct Stream {
  int fd = -1;
  std::deque<Item> items;
  size_t queuedBytes = 0;
  bool busy = false;             // the writer is writing what it took from the queue
  bool broken = false;           // a write failed: nothing more is written
  std::condition_variable work;  // something to write, or the end
  std::condition_variable room;  // the queue was taken, or a write ended
  std::thread writer;
};

std::mutex g_lock;
bool g_quiet = false;
bool g_terminal = false;
// Standard output is the terminal standard error is on: its lines go through
// standard error's writer, above the board, so that the terminal has one
// writer.
bool g_oneTerminal = false;
bool g_ending = false;       // Close: the writers end once their queues are empty
bool g_traceEnding = false;  // EndTraceWaits: trace lines wait for no room
Stream g_streams[3];         // [kStdout] and [kStderr]

// The board. The callers' side: the rows as last drawn and which of them
// wait to be drawn; the writer's side: how many rows are on screen.
bool g_boardOpen = false;
std::vector<std::string> g_rows;
std::vector<bool> g_dirty;
size_t g_dirtyCount = 0;
size_t g_rowsOnScreen = 0;

// Cursor movements of the board.
std::string Up(size_t n) { return "\033[" + std::to_string(n) + "A"; }
std::string Down(size_t n) { return "\033[" + std::to_string(n) + "B"; }

void MarkAllClean() {
  g_dirty.assign(g_rows.size(), false);
  g_dirtyCount = 0;
}

// With g_lock held: the redraw of every row that waits for it.
void ComposeDirtyRows(std::string& text) {
  if (g_rowsOnScreen == 0 || g_dirtyCount == 0) return;
  // Rows added since are drawn when they come on screen (kGrowBoard).
  for (size_t row = 0; row < g_rows.size() && row < g_rowsOnScreen; ++row) {
    if (!g_dirty[row]) continue;
    const size_t up = g_rowsOnScreen - row;
    text += Up(up) + "\r\033[K" + g_rows[row] + "\r" + Down(up);
  }
  MarkAllClean();
}

// With g_lock held: takes everything queued for `s` and makes the text that
// puts it on screen, the board's rows as they are now.
std::string Compose(Stream& s) {
  std::string text;
  for (Item& item : s.items) {
    switch (item.kind) {
      case Kind::kOpenBoard:
        g_rowsOnScreen = g_rows.size();
        text += std::string(g_rowsOnScreen, '\n');
        break;
      case Kind::kGrowBoard:
        // The cursor stays below the board: new rows are new lines there.
        if (g_rowsOnScreen > 0 && g_rows.size() > g_rowsOnScreen) {
          for (size_t row = g_rowsOnScreen; row < g_rows.size(); ++row) {
            text += g_rows[row] + "\n";
            if (g_dirty[row]) {
              g_dirty[row] = false;
              --g_dirtyCount;
            }
          }
          g_rowsOnScreen = g_rows.size();
        }
        break;
      case Kind::kCloseBoard:
        ComposeDirtyRows(text);  // the rows' last states
        g_rowsOnScreen = 0;
        g_rows.clear();
        MarkAllClean();
        break;
      case Kind::kLine:
        // Only standard error's lines go above the board: a line for standard
        // output (a station's result) leaves the board to its own stream.
        if (s.fd == kStderr && g_rowsOnScreen > 0) {
          // Above the board: clear it, print the line, draw the board again.
          text += Up(g_rowsOnScreen) + "\r\033[J" + item.text + "\n";
          for (const auto& row : g_rows) text += row + "\n";
          g_rowsOnScreen = g_rows.size();
          MarkAllClean();
        } else {
          text += item.text + "\n";
        }
        break;
    }
  }
  s.items.clear();
  s.queuedBytes = 0;
  if (s.fd == kStderr) ComposeDirtyRows(text);
  return text;
}

bool HasWork(const Stream& s) {
  return !s.items.empty() || (s.fd == kStderr && g_rowsOnScreen > 0 && g_dirtyCount > 0);
}

void WriteLoop(Stream& s) {
  std::unique_lock<std::mutex> hold(g_lock);
  for (;;) {
    s.work.wait(hold, [&] { return HasWork(s) || g_ending; });
    if (!HasWork(s)) return;  // ending, and all written
    const std::string text = Compose(s);
    s.busy = true;
    s.room.notify_all();
    const bool write = !s.broken;
    hold.unlock();
    const bool ok = !write || sys::WriteAll(s.fd, text.data(), text.size());
    hold.lock();
    if (!ok) s.broken = true;
    s.busy = false;
    s.room.notify_all();
  }
}

// With `hold` locked: queues `item` and has it written (at once, in place,
// when the stream has no thread).
void Queue(std::unique_lock<std::mutex>& hold, int fd, Item item) {
  Stream& s = g_streams[fd];
  s.queuedBytes += item.text.size() + 1;
  s.items.push_back(std::move(item));
  if (s.writer.joinable()) {
    s.work.notify_one();
    return;
  }
  const std::string text = Compose(s);
  if (!s.broken && !sys::WriteAll(s.fd, text.data(), text.size())) s.broken = true;
  (void)hold;
}

// With `hold` locked: waits until what is queued for `s` is written or given up.
void Drain(std::unique_lock<std::mutex>& hold, Stream& s) {
  s.room.wait(hold, [&] { return !s.writer.joinable() || (!HasWork(s) && !s.busy); });
}

}  // namespace

void Configure(bool quiet, unsigned closedAtStart) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_quiet = quiet;
  g_terminal = sys::IsCapableTerminal(kStderr);
  g_oneTerminal = g_terminal && sys::SameTerminal(kStdout, kStderr);
  for (int fd = kStdout; fd <= kStderr; ++fd) {
    Stream& s = g_streams[fd];
    s.fd = fd;
    s.broken = (closedAtStart >> fd) & 1u;
    if (s.writer.joinable()) continue;
    try {
      s.writer = std::thread(WriteLoop, std::ref(s));
    } catch (const std::system_error&) {
      // No thread to be had: lines are written in place, as they come.
    }
  }
}

void Close() {
  std::unique_lock<std::mutex> hold(g_lock);
  g_ending = true;
  for (int fd = kStdout; fd <= kStderr; ++fd) g_streams[fd].work.notify_all();
  hold.unlock();
  for (int fd = kStdout; fd <= kStderr; ++fd) {
    if (g_streams[fd].writer.joinable()) g_streams[fd].writer.join();
  }
}

void ErrorLine(std::string_view line) {
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_quiet) Queue(hold, kStderr, Item{Kind::kLine, std::string(line)});
}

void LastLine(std::string_view line) {
  std::unique_lock<std::mutex> hold(g_lock);
  Queue(hold, kStderr, Item{Kind::kLine, std::string(line)});
}

void OutputLine(std::string_view line) {
  std::unique_lock<std::mutex> hold(g_lock);
  Queue(hold, g_oneTerminal ? kStderr : kStdout, Item{Kind::kLine, std::string(line)});
}

void TraceLine(std::string_view line) {
  std::unique_lock<std::mutex> hold(g_lock);
  Stream& s = g_streams[kStderr];
  s.room.wait(hold, [&] {
    return g_traceEnding || !s.writer.joinable() || s.broken || s.queuedBytes < kTraceBacklog;
  });
  if (!g_quiet) Queue(hold, kStderr, Item{Kind::kLine, std::string(line)});
}

void EndTraceWaits() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_traceEnding = true;
  g_streams[kStderr].room.notify_all();
}

bool OutputFailed() {
  std::unique_lock<std::mutex> hold(g_lock);
  Stream& s = g_streams[g_oneTerminal ? kStderr : kStdout];
  Drain(hold, s);
  return s.broken;
}

bool StderrIsTerminal() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_terminal;
}

int TerminalColumns() { return sys::TerminalWidth(kStderr); }

void OpenBoard(int rows) {
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_terminal || g_quiet || rows <= 0 || g_boardOpen) return;
  g_boardOpen = true;
  g_rows.assign(static_cast<size_t>(rows), std::string());
  MarkAllClean();
  Queue(hold, kStderr, Item{Kind::kOpenBoard, {}});
}

void DrawRow(int row, std::string_view text) {
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_boardOpen || row < 0 || static_cast<size_t>(row) >= g_rows.size()) return;
  // One column short of the edge, so that no terminal wraps the row.
  const int width = sys::TerminalWidth(kStderr);
  g_rows[static_cast<size_t>(row)] = KeepStart(text, width > 1 ? width - 1 : width);
  if (!g_dirty[static_cast<size_t>(row)]) {
    g_dirty[static_cast<size_t>(row)] = true;
    ++g_dirtyCount;
  }
  Stream& s = g_streams[kStderr];
  if (s.writer.joinable()) {
    s.work.notify_one();
  } else if (g_rowsOnScreen > 0) {
    std::string redraw;
    ComposeDirtyRows(redraw);
    if (!s.broken && !sys::WriteAll(kStderr, redraw.data(), redraw.size())) s.broken = true;
  }
}

void CloseBoard() {
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_boardOpen) return;
  g_boardOpen = false;
  Queue(hold, kStderr, Item{Kind::kCloseBoard, {}});
}

void GrowBoard(int rows) {
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_boardOpen || rows <= static_cast<int>(g_rows.size())) return;
  g_rows.resize(static_cast<size_t>(rows));
  g_dirty.resize(g_rows.size(), false);
  Queue(hold, kStderr, Item{Kind::kGrowBoard, {}});
}

std::string Utf8(std::u16string_view text) { return base::Utf16ToUtf8(text); }

}  // namespace out
