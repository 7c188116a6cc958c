/*
 * Gives the program its descriptors, console and files on Windows, mostly through the C runtime's
 * descriptor calls. The functions stand alone, except that InstallSignalHandlers stores the
 * handler that OnConsoleEvent runs. Paths arrive as UTF-8 and are widened to UTF-16 for the open
 * calls, whose failures come back as the path and the errno text.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "platform/bounded_file.h"
#include "platform/program_system.h"

namespace sys {
namespace {

void (*g_handler)() = nullptr;

// Windows runs this on a thread of its own, so the handler works beside the main thread.
BOOL WINAPI OnConsoleEvent(DWORD) {
  if (g_handler) g_handler();
  return TRUE;  // handled: the run stops after the report in flight
}

}  // namespace

unsigned EnsureStandardDescriptors() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    closed |= 1u << fd;
    // _open takes the lowest free descriptor, normally fd itself when going up from 0; otherwise
    // _dup2 puts it there. With 0 and 2 closed the function returns 1 | 4 = 5.
    const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened >= 0 && opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
  }
  return closed;
}

void InstallSignalHandlers(void (*handler)()) {
  g_handler = handler;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // 150000 bytes go out as 65536, 65536 and 18928 when each write is taken whole.
    const unsigned chunk = length > 65536 ? 65536u : static_cast<unsigned>(length);
    const int n = _write(fd, data, chunk);
    if (n < 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool IsCapableTerminal(int fd) {
  if (_isatty(fd) == 0) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool SameTerminal(int a, int b) {
  // A console takes each write whole, and the board is drawn on standard
  // error alone there.
  (void)a;
  (void)b;
  return false;
}

int TerminalWidth(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // Both edges are inclusive: columns 0 to 119 give 120. A descriptor that is no console gets 80.
  if (GetConsoleScreenBufferInfo(h, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

bool ReadBoundedFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes,
                     std::string& error, bool& unreadable) {
  // Set first, so that a failed open reports it too.
  unreadable = true;
  const std::u16string wide = base::Utf8ToUtf16(path);
  // Text mode would turn CR LF into LF and end the file at a Ctrl+Z byte.
  const int fd = _wopen(reinterpret_cast<const wchar_t*>(wide.c_str()), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Closes fd on return, after ReadCheckedFile is done with the callbacks that use it.
  struct FdCloser {
    int fd;
    ~FdCloser() { _close(fd); }
  } closer{fd};
  OpenFileAccess access;
  access.stat = [fd](bool& regular, uint64_t& size) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return false;
    regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    size = static_cast<uint64_t>(st.st_size);
    return true;
  };
  access.read = [fd](uint8_t* into, size_t capacity) -> long long {
    return _read(fd, into, static_cast<unsigned>(capacity));
  };
  return ReadCheckedFile(path, maxSize, access, bytes, error, unreadable);
}

std::FILE* OpenForWriting(const std::string& path, std::string& error) {
  const std::u16string wide = base::Utf8ToUtf16(path);
  std::FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"wb");
  if (file == nullptr) error = path + ": " + std::strerror(errno);
  return file;
}

DeviceWatch::DeviceWatch() {}
DeviceWatch::~DeviceWatch() {}

// Sleeps the whole timeout; no device change ends it early.
bool DeviceWatch::Wait(uint32_t timeoutMs) {
  Sleep(timeoutMs);
  return false;
}

}  // namespace sys
