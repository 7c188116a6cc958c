// Named pipes that play a HID interface for the tests of the overlapped file:
// one message per report, so a read takes exactly one report as a HID read
// does. The server end stays with the test (blocking calls on its own
// thread); the client end is opened overlapped and handed to
// MakeOverlappedFile like a HID handle.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace pipe_test {

inline std::wstring UniqueName(const wchar_t* role) {
  static std::atomic<unsigned> counter{0};
  return L"\\\\.\\pipe\\tarnix-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter.fetch_add(1)) + L"-" + role;
}

// The server end of one message-mode pipe. `inBuffer` 0 makes every write of
// the client wait until the server reads it.
class Server {
 public:
  explicit Server(const wchar_t* role, DWORD inBuffer = 4096, DWORD outBuffer = 4096)
      : name_(UniqueName(role)) {
    handle_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, outBuffer,
                               inBuffer, 0, nullptr);
  }
  ~Server() { Close(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  const std::wstring& name() const { return name_; }

  // The client end, overlapped and in message mode; INVALID_HANDLE_VALUE on
  // failure. Connects the server end too.
  HANDLE OpenClient(DWORD access = GENERIC_READ | GENERIC_WRITE) {
    HANDLE client = CreateFileW(name_.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (client == INVALID_HANDLE_VALUE) return client;
    if (access & GENERIC_WRITE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(client, &mode, nullptr, nullptr);
    }
    if (!ConnectNamedPipe(handle_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(client);
      return INVALID_HANDLE_VALUE;
    }
    return client;
  }

  bool Send(const std::vector<uint8_t>& message) {
    DWORD written = 0;
    return WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written,
                     nullptr) &&
           written == message.size();
  }

  // One whole message; false when the client has gone.
  bool Receive(std::vector<uint8_t>& message) {
    message.assign(4096, 0);
    DWORD got = 0;
    if (!ReadFile(handle_, message.data(), static_cast<DWORD>(message.size()), &got, nullptr)) {
      message.clear();
      return false;
    }
    message.resize(got);
    return true;
  }

  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
  }

 private:
  std::wstring name_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace pipe_test
