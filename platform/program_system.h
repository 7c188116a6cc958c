// What a program run from a command line or a service needs of the operating
// system beyond the HID bus: its standard descriptors, signals, the
// terminal, reading a file the user names, and a wake-up when devices come
// and go. One implementation per system: linux/program_system_linux.cpp,
// windows/program_system_win.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sys {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// nothing the program opens later takes their numbers. Call it first.
// Returns a bit per descriptor that was closed (1 << fd).
unsigned EnsureStandardDescriptors();

// SIGINT, SIGTERM and SIGHUP call `handler` (which must be
// async-signal-safe); a write to a closed pipe fails with an error instead
// of killing the process.
void InstallSignalHandlers(void (*handler)());

// Writes all of `data` to descriptor 1 or 2; false when it cannot be written
// (a closed pipe, a full disk, a closed descriptor).
bool WriteAll(int fd, const char* data, size_t length);

// True when `fd` is a terminal that takes escape sequences (not TERM=dumb).
bool IsCapableTerminal(int fd);
// True when `a` and `b` are the same terminal (standard output and standard
// error of a program run at a prompt): what is written to either must then
// go through one writer, or lines break into each other's cursor moves.
bool SameTerminal(int a, int b);
// Columns of the terminal on `fd`; 80 when it does not say.
int TerminalWidth(int fd);

// Reads the file at `path` whole: opened once (without waiting on a FIFO),
// checked on that descriptor to be a regular file of 1 to `maxSize` bytes,
// and read with a bound of `maxSize` + 1 bytes. False with `error` set to a
// text that names the system's reason, and `unreadable` true when the file
// could not be read at all (missing, no permission, not a regular file).
bool ReadBoundedFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes,
                     std::string& error, bool& unreadable);

// Creates (or empties) the file at `path` for writing, without waiting for a
// reader when it is a FIFO. Null with `error` set to a text that names the
// system's reason.
std::FILE* OpenForWriting(const std::string& path, std::string& error);

// Wakes a waiting caller when a device node may have appeared or changed
// (an inotify watch on /dev on Linux); without such a watch the wait is a
// plain pause.
class DeviceWatch {
 public:
  DeviceWatch();
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;
  // Waits up to `timeoutMs`; true when something changed under /dev.
  bool Wait(uint32_t timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace sys
