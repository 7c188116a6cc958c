#include "output.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/text.h"
#include "system.h"

namespace out {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

std::mutex g_lock;
bool g_quiet = false;
bool g_terminal = false;
bool g_broken[3] = {false, false, false};  // a write to this descriptor failed
std::vector<std::string> g_rows;           // the board on screen, when open
const uint64_t g_startMs = platform::MonotonicMs();

void WriteLocked(int fd, std::string_view text) {
  if (g_broken[fd]) return;
  if (!sys::WriteAll(fd, text.data(), text.size())) g_broken[fd] = true;
}

std::string Fit(std::string_view text) {
  const size_t width = static_cast<size_t>(sys::TerminalWidth(kStderr));
  // One column short of the edge, so that no terminal wraps the row.
  return std::string(text.substr(0, width > 1 ? width - 1 : width));
}

// Cursor movements of the board.
std::string Up(size_t n) { return "\033[" + std::to_string(n) + "A"; }
std::string Down(size_t n) { return "\033[" + std::to_string(n) + "B"; }

void LineLocked(std::string_view line) {
  std::string text;
  if (!g_rows.empty()) {
    // Above the board: clear it, print the line, draw the board again below.
    text = Up(g_rows.size()) + "\r\033[J";
    text += line;
    text += '\n';
    for (const auto& row : g_rows) text += row + "\n";
  } else {
    text = std::string(line) + "\n";
  }
  WriteLocked(kStderr, text);
}

}  // namespace

void Configure(bool quiet, unsigned closedAtStart) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_quiet = quiet;
  for (int fd = kStdout; fd <= kStderr; ++fd) g_broken[fd] = (closedAtStart >> fd) & 1u;
  g_terminal = sys::IsCapableTerminal(kStderr);
}

void ErrorLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_quiet) LineLocked(line);
}

void LastLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_lock);
  LineLocked(line);
}

void OutputLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::string text(line);
  text += '\n';
  WriteLocked(kStdout, text);
}

bool OutputFailed() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_broken[kStdout];
}

bool StderrIsTerminal() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_terminal;
}

int TerminalColumns() { return sys::TerminalWidth(kStderr); }

void OpenBoard(int rows) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_terminal || g_quiet || rows <= 0 || !g_rows.empty()) return;
  g_rows.assign(static_cast<size_t>(rows), std::string());
  WriteLocked(kStderr, std::string(static_cast<size_t>(rows), '\n'));
}

void DrawRow(int row, std::string_view text) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (row < 0 || static_cast<size_t>(row) >= g_rows.size()) return;
  g_rows[static_cast<size_t>(row)] = Fit(text);
  const size_t up = g_rows.size() - static_cast<size_t>(row);
  WriteLocked(kStderr, Up(up) + "\r\033[K" + g_rows[static_cast<size_t>(row)] + "\r" + Down(up));
}

void CloseBoard() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_rows.clear();
}

void GrowBoard(int rows) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_rows.empty() || rows <= static_cast<int>(g_rows.size())) return;
  // The cursor stays below the board: new rows are new lines there.
  WriteLocked(kStderr, std::string(static_cast<size_t>(rows) - g_rows.size(), '\n'));
  g_rows.resize(static_cast<size_t>(rows));
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

void LogReport(std::string_view label, bool outgoing, const uint8_t* report, int length) {
  const uint64_t ms = platform::MonotonicMs() - g_startMs;
  char head[32];
  std::snprintf(head, sizeof head, "%llu.%03llu ", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  std::string line = head;
  line += label;
  line += outgoing ? " >" : " <";
  for (int i = 0; i < length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", report[i]);
    line += hex;
  }
  ErrorLine(line);
}

}  // namespace out
