#include <windows.h>

#include <optional>
#include <vector>

#include "base/text.h"
#include "platform/line_splitter.h"
#include "platform/record_file.h"
#include "platform/system_error_text.h"
#include "platform/whole_append.h"

namespace sys {
namespace {

std::wstring Wide(const std::string& path) {
  const std::u16string wide = base::Utf8ToUtf16(path);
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
    const DWORD chunk = left > 65536 ? 65536u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return false;
    if (written == 0) {  // would go round for ever
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    left -= written;
  }
  return true;
}

// The file's operations for the appender. The handle may write anywhere
// (cutting a file needs that), so each write is placed at the end.
class HandleTarget : public AppendTarget {
 public:
  HandleTarget(const OwnedHandle& file, const std::string& path) : file_(file), path_(path) {}
  bool Length(uint64_t& length, std::string& error) override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.h, &size)) return Fail(error);
    length = static_cast<uint64_t>(size.QuadPart);
    return true;
  }
  bool ByteAt(uint64_t offset, char& byte, std::string& error) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(file_.h, &byte, 1, &n, &at)) return Fail(error);
    if (n != 1) {
      SetLastError(ERROR_HANDLE_EOF);
      return Fail(error);
    }
    return true;
  }
  bool WriteAtEnd(std::string_view text, std::string& error) override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file_.h, zero, nullptr, FILE_END)) return Fail(error);
    return WriteWhole(file_.h, text) || Fail(error);
  }
  bool Sync(std::string& error) override { return FlushFileBuffers(file_.h) || Fail(error); }
  bool CutTo(uint64_t length, std::string& error) override {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(file_.h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.h)) {
      return Fail(error);
    }
    return true;
  }

 private:
  bool Fail(std::string& error) const {
    error = Reason(path_);
    return false;
  }
  const OwnedHandle& file_;
  const std::string& path_;
};

}  // namespace

struct RecordFile::Handle {
  OwnedHandle file;
  std::string path;
  HandleTarget target{file, path};
  std::optional<WholeAppender> appender;  // once open
};

RecordFile::RecordFile() : handle_(new Handle) {}
RecordFile::~RecordFile() { delete handle_; }

bool RecordFile::Open(const std::string& path, std::string& error) {
  handle_->path = path;
  // Shared with readers but with no other writer, and neither deleted nor
  // renamed while open (no FILE_SHARE_DELETE). Written at its end only;
  // write access beyond appending is what cuts a failed append back.
  handle_->file.h =
      CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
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
  handle_->appender.emplace(handle_->target, path);
  return true;
}

bool RecordFile::ReadLines(size_t maxLine, const std::function<void(std::string_view)>& line,
                           Passed& passed, std::string& error) {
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
  passed.cutEnd = lines.Finish();
  passed.tooLong += lines.TooLong();
  // Nothing appended ends the cut-off line: the appender starts a line.
  return passed.cutEnd ? Append("", error) : true;
}

bool RecordFile::Append(std::string_view text, std::string& error) {
  if (!handle_->appender) {
    error = handle_->path + ": not open";
    return false;
  }
  return handle_->appender->Append(text, error);
}

bool ReplaceContent(const std::string& path, std::string_view content, std::string& error) {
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
    if (!written) error = Reason(temporary);
  }
  if (!written) {
    DeleteFileW(Wide(temporary).c_str());
    return false;
  }
  if (!MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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
  return base::Utf16ToUtf8(std::u16string(name, name + size));
}

}  // namespace sys
