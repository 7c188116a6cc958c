/*
 * Keeps a file of text lines that grows only at its end, and replaces whole files by writing a
 * temporary one and renaming it over the target. Open must succeed before ReadLines or Append,
 * which share the handle and path held in RecordFile::Handle. ReadLines feeds the file in blocks
 * through a LineSplitter and may itself call Append. Failures return false with a text built from
 * GetLastError(), so that code must be read before another system call replaces it.
 */
#include <windows.h>

#include <vector>

#include "platform/system_error_text.h"
#include "base/text.h"
#include "platform/line_splitter.h"
#include "platform/record_file.h"

namespace sys {
namespace {

std::wstring Wide(const std::string& path) {
  const std::u16string wide = base::Utf8ToUtf16(path);
  // wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one to one, surrogate pairs
  // included.
  return std::wstring(wide.begin(), wide.end());
}

std::string Reason(const std::string& path) {
  return path + ": " + platform::SystemErrorText(GetLastError());
}

// A handle closed when it goes.
struct OwnedHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~OwnedHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool WriteWhole(HANDLE h, std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Writes go out in pieces of at most 65536 bytes: 150000 bytes take 65536, 65536 and 18928.
    // Advancing by the count written lets a short write resume where it stopped, and empty text
    // succeeds without a call.
    const DWORD chunk = left > 65536 ? 65536u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return false;
    data += written;
    left -= written;
  }
  return true;
}

}  // namespace

struct RecordFile::Handle {
  OwnedHandle file;
  std::string path;
};

RecordFile::RecordFile() : handle_(new Handle) {}
RecordFile::~RecordFile() { delete handle_; }

bool RecordFile::Open(const std::string& path, std::string& error) {
  handle_->path = path;
  // Appending only (every write lands at the end), shared with readers but
  // with no other writer.
  handle_->file.h =
      CreateFileW(Wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_->file.h == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_SHARING_VIOLATION ? path + ": in use by another station"
                                                      : Reason(path);
    return false;
  }
  if (GetFileType(handle_->file.h) != FILE_TYPE_DISK) {
    error = path + ": not a regular file";
    return false;
  }
  return true;
}

bool RecordFile::ReadLines(size_t maxLine, const std::function<void(std::string_view)>& line,
                           uint64_t& skipped, std::string& error) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle_->file.h, start, nullptr, FILE_BEGIN)) {
    error = Reason(handle_->path);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  LineSplitter lines(maxLine, line);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle_->file.h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      error = Reason(handle_->path);
      return false;
    }
    if (n == 0) break;
    lines.Feed(buffer.data(), n);
  }
  const bool cut = lines.Finish();
  // Adds to the caller's count rather than setting it; a read error returns earlier and leaves it
  // unchanged.
  skipped += lines.Skipped();
  // The added line break makes the next Append start on a line of its own.
  return cut ? Append("\n", error) : true;
}

bool RecordFile::Append(std::string_view text, std::string& error) {
  if (!WriteWhole(handle_->file.h, text) || !FlushFileBuffers(handle_->file.h)) {
    error = Reason(handle_->path);
    return false;
  }
  return true;
}

bool ReplaceContent(const std::string& path, std::string_view content, std::string& error) {
  // The process id keeps two processes from sharing a temporary file, and the same folder keeps
  // the rename on one volume.
  const std::string temporary = path + ".tmp." + std::to_string(GetCurrentProcessId());
  bool written = false;
  {
    OwnedHandle file;
    file.h = CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) {
      error = Reason(temporary);
      return false;
    }
    written = WriteWhole(file.h, content) && FlushFileBuffers(file.h);
    // Read the error while the handle is still open, since closing it could change the code. The
    // block must end before the move: the file is opened without sharing, so an open handle would
    // block the rename.
    if (!written) error = Reason(temporary);
  }
  if (!written) {
    DeleteFileW(Wide(temporary).c_str());
    return false;
  }
  if (!MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Build the text before DeleteFileW, which may set an error code of its own.
    error = Reason(path);
    DeleteFileW(Wide(temporary).c_str());
    return false;
  }
  return true;
}

std::string HostName() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success size holds the length without the terminating null.
  return base::Utf16ToUtf8(std::u16string(name, name + size));
}

}  // namespace sys
