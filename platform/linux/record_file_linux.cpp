/*
 * Keeps a line-based record file that one process holds at a time, and replaces whole files in one
 * step. Open takes an exclusive flock that lasts as long as the descriptor, so ReadLines and
 * Append rely on an Open that succeeded. Appended text is synced to disk before success is
 * reported. Errors are built from errno, so the failing call's value has to survive until the text
 * is made.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/line_splitter.h"
#include "platform/record_file.h"

namespace sys {
namespace {

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

// The folder of `path`, so that a new entry in it can be synced.
std::string FolderOf(const std::string& path) {
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& path) {
  const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool WriteWhole(int fd, std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool Sync(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

struct RecordFile::Handle {
  int fd = -1;
  std::string path;
  ~Handle() {
    // Closing also gives up the flock taken in Open.
    if (fd >= 0) close(fd);
  }
};

RecordFile::RecordFile() : handle_(new Handle) {}
RecordFile::~RecordFile() { delete handle_; }

bool RecordFile::Open(const std::string& path, std::string& error) {
  handle_->path = path;
  // Non-blocking, so that a FIFO in its place does not wait for a writer.
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool made = false;
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    // O_EXCL makes this true only when this call created the file; if another process got in
    // first, EEXIST leads to a plain open of its file.
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), flags);
  }
  if (fd < 0) {
    error = Reason(path);
    return false;
  }
  // Stored before the checks, so that after a failure below the handle's destructor still closes
  // it.
  handle_->fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = Reason(path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? path + ": in use by another station" : Reason(path);
    return false;
  }
  // The new file's name must survive a power cut as well as its lines.
  if (made && !SyncFolder(path)) {
    error = Reason(FolderOf(path));
    return false;
  }
  return true;
}

bool RecordFile::ReadLines(size_t maxLine, const std::function<void(std::string_view)>& line,
                           uint64_t& skipped, std::string& error) {
  std::vector<char> buffer(64 * 1024);
  LineSplitter lines(maxLine, line);
  off_t offset = 0;
  for (;;) {
    // Reads at an offset of its own; appends go to the end through O_APPEND whatever was read.
    const ssize_t n = pread(handle_->fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = Reason(handle_->path);
      return false;
    }
    if (n == 0) break;
    offset += n;
    lines.Feed(buffer.data(), static_cast<size_t>(n));
  }
  const bool cut = lines.Finish();
  skipped += lines.Skipped();
  // When Finish reports a cut last line, a newline ends it, so that the next append starts on a
  // fresh line instead of joining the fragment.
  return cut ? Append("\n", error) : true;
}

// A failure may leave part of `text` in the file, since nothing is rolled back.
bool RecordFile::Append(std::string_view text, std::string& error) {
  if (!WriteWhole(handle_->fd, text) || !Sync(handle_->fd)) {
    error = Reason(handle_->path);
    return false;
  }
  return true;
}

// The temporary file sits beside the target, so rename() stays within one directory and swaps the
// name atomically. Content is synced first, so a reader opening `path` gets the old content or the
// complete new one.
bool ReplaceContent(const std::string& path, std::string_view content, std::string& error) {
  // A name of its own per process, never followed if it is there already.
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  // Clears a leftover from an earlier process with the same number, which would make O_EXCL fail.
  unlink(temporary.c_str());
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = Reason(temporary);
    return false;
  }
  const bool written = WriteWhole(fd, content) && Sync(fd);
  // close() may overwrite the errno of the failed write.
  const int saved = errno;
  close(fd);
  if (!written) {
    errno = saved;
    error = Reason(temporary);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = Reason(path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string HostName() {
  // The zeroed last byte is never offered to gethostname(), so a cut name still ends in a null.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace sys
