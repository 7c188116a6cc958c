/*
 * Grants a device path to one holder at a time through two gates: a process-wide list of names,
 * then a named system mutex. LockDevicePath turns the path into a name, reserves it in the list
 * and tries the mutex without waiting; each failure after the reservation gives the name back. On
 * success a MutexLock owns both, and its destructor undoes them.
 */
#include "platform/windows/device_mutex.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/error_codes.h"

namespace platform::windows_hid {
namespace {

// The names this process holds now.
struct Held {
  std::mutex lock;
  std::vector<std::u16string> names;
};

Held& HeldNames() {
  static Held* const held = new Held;  // never destroyed: a lock may outlive main
  return *held;
}

bool Reserve(const std::u16string& name) {
  Held& h = HeldNames();
  std::lock_guard<std::mutex> hold(h.lock);
  if (std::find(h.names.begin(), h.names.end(), name) != h.names.end()) return false;
  h.names.push_back(name);
  return true;
}

void Unreserve(const std::u16string& name) {
  Held& h = HeldNames();
  std::lock_guard<std::mutex> hold(h.lock);
  h.names.erase(std::remove(h.names.begin(), h.names.end(), name), h.names.end());
}

class MutexLock final : public DeviceLock {
 public:
  MutexLock(HANDLE mutex, std::u16string name) : mutex_(mutex), name_(std::move(name)) {}
  // ReleaseMutex works only on the thread that took the mutex, so the lock must be destroyed
  // there. The name is given back last, after the mutex.
  ~MutexLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    Unreserve(name_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  HANDLE mutex_;
  std::u16string name_;
};

}  // namespace

std::u16string DeviceLockName(const std::u16string& path) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a, over the path's UTF-16 units
  for (char16_t c : path) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // Low byte, then high: u'A' becomes u'a' (0x0061) and feeds 0x61, then 0x00. Each process must
    // hash alike, or two could lock one device under different names.
    hash = (hash ^ (c & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (c >> 8)) * 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  std::u16string name = u"Global\\tarnix-upgrade-device-";
  for (const char* d = digits; *d; ++d) name.push_back(static_cast<char16_t>(*d));
  return name;
}

std::unique_ptr<DeviceLock> LockDevicePath(const std::u16string& path, uint32_t* error) {
  const std::u16string name = DeviceLockName(path);
  if (!Reserve(name)) {
    if (error) *error = error::kBusy;
    return nullptr;
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name.c_str()));
  if (mutex == nullptr) {
    const DWORD code = GetLastError();
    Unreserve(name);
    // A mutex of another user's run, whose rights keep this user out.
    if (error) *error = code == ERROR_ACCESS_DENIED ? error::kBusy : code;
    return nullptr;
  }
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    // Read before CloseHandle, which may change the last error.
    const DWORD code = waited == WAIT_TIMEOUT ? error::kBusy : GetLastError();
    CloseHandle(mutex);
    Unreserve(name);
    // A zero code becomes kGenFailure, so a refused lock does not come with 0.
    if (error) *error = code == 0 ? error::kGenFailure : code;
    return nullptr;
  }
  if (error) *error = error::kSuccess;
  return std::make_unique<MutexLock>(mutex, name);
}

}  // namespace platform::windows_hid
