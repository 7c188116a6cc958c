// The checks and the bounded read of a file the user names (--image), the
// same on every system: a regular file of 1 to `maxSize` bytes, read with a
// bound of `maxSize` + 1 bytes from the one descriptor it was opened on, so
// that a file swapped or grown meanwhile is noticed, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OpenFileAccess {
  // What the descriptor is: false with errno set when it cannot be told.
  std::function<bool(bool& regular, uint64_t& size)> stat;
  // Up to `capacity` bytes into `into`; the count, 0 at the end, or -1 with
  // errno set. Interrupted reads are retried here.
  std::function<long long(uint8_t* into, size_t capacity)> read;
};

// False with `error` set, and `unreadable` true when the file could not be
// read at all (it cannot be told or read, or it is not a regular file), false
// when it was read but is not fit (empty, too large, changed while read).
bool ReadCheckedFile(const std::string& path, size_t maxSize, const OpenFileAccess& file,
                     std::vector<uint8_t>& bytes, std::string& error, bool& unreadable);
