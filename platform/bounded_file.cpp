/*
 * Checks a file's kind and size, then reads it through the caller's functions and compares the
 * count with the size told before; the output bytes are replaced only when every check has passed.
 */
#include "platform/bounded_file.h"

#include <cerrno>
#include <cstring>

bool ReadCheckedFile(const std::string& path, size_t maxSize, const OpenFileAccess& file,
                     std::vector<uint8_t>& bytes, std::string& error, bool& unreadable) {
  unreadable = true;
  bool regular = false;
  uint64_t size = 0;
  if (!file.stat(regular, size)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!regular) {
    error = path + ": not a regular file";
    return false;
  }
  unreadable = false;
  if (size == 0) {
    error = path + ": the file is empty";
    return false;
  }
  if (size > maxSize) {
    error = path + ": " + std::to_string(size) + " bytes; the device takes at most " +
            std::to_string(maxSize);
    return false;
  }
  // The extra byte reveals growth: with a maxSize of 1000, a count of 1001 means too much, while
  // 1000 still fits.
  std::vector<uint8_t> data(maxSize + 1);
  size_t got = 0;
  while (got < data.size()) {
    const long long n = file.read(data.data() + got, data.size() - got);
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      unreadable = true;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > maxSize) {
    error = path + ": grew beyond " + std::to_string(maxSize) + " bytes while being read";
    return false;
  }
  // Catches changes within the limit, such as 500 bytes told but 600 or 400 read.
  if (got != size) {
    error = path + ": changed while being read";
    return false;
  }
  data.resize(got);
  bytes = std::move(data);
  return true;
}
