#include "output.h"

#include <cstdio>
#include <mutex>

#include "platform/event.h"
#include "platform/text.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace out {
namespace {

std::mutex g_lock;
bool g_progressShown = false;  // a progress line is on screen without its newline
const uint64_t g_startMs = platform::MonotonicMs();

void ClearProgressLocked() {
  if (g_progressShown) {
    std::fputs("\r\033[K", stderr);
    g_progressShown = false;
  }
}

}  // namespace

void ErrorLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_lock);
  ClearProgressLocked();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void OutputLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ProgressLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::fputs("\r\033[K", stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  g_progressShown = true;
}

void EndProgressLine() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_progressShown) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    g_progressShown = false;
  }
}

bool StderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::string JsonString(std::string_view text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          s += buf;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\"";
}

void LogReport(bool outgoing, const uint8_t* report, int length) {
  const uint64_t ms = platform::MonotonicMs() - g_startMs;
  char head[32];
  std::snprintf(head, sizeof head, "%llu.%03llu %c", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000), outgoing ? '>' : '<');
  std::string line = head;
  for (int i = 0; i < length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", report[i]);
    line += hex;
  }
  ErrorLine(line);
}

}  // namespace out
