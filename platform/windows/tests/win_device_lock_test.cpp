// The exclusive lock of a device interface on Windows: a named mutex per
// path. Another holder (another thread, standing in for another process,
// owns the mutex of that name) refuses it, as does a second run of this
// process; a holder that ended without letting go leaves it to the next.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/error_codes.h"
#include "platform/windows/device_mutex.h"

using platform::windows_hid::DeviceLockName;
using platform::windows_hid::LockDevicePath;

namespace {

constexpr char16_t kPath[] =
    u"\\\\?\\hid#vid_1209&pid_0023#7&2a1b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr char16_t kOtherPath[] =
    u"\\\\?\\hid#vid_1209&pid_0023#7&2a1b3c4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

TEST(WinDeviceLock, ASecondRunOfThisProcessIsRefusedUntilTheFirstLetsGo) {
  uint32_t error = 0;
  auto first = LockDevicePath(kPath, &error);
  ASSERT_TRUE(first);
  EXPECT_FALSE(LockDevicePath(kPath, &error)) << "the same thread would own the mutex twice";
  EXPECT_EQ(error, platform::error::kBusy);
  std::u16string upper(kPath);
  for (auto& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  EXPECT_FALSE(LockDevicePath(upper, &error)) << "paths compare without case";
  auto other = LockDevicePath(kOtherPath, &error);
  EXPECT_TRUE(other) << "another interface is free";
  first.reset();
  EXPECT_TRUE(LockDevicePath(kPath, &error)) << "free once let go";
}

TEST(WinDeviceLock, AMutexOwnedElsewhereRefusesAndAnAbandonedOneIsTaken) {
  const std::u16string name = DeviceLockName(kPath);
  EXPECT_EQ(name.rfind(u"Global\\", 0), 0u) << "one name for every session";
  EXPECT_EQ(name.find(u'\\', 7), std::u16string::npos) << "no further namespace separator";
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Another holder: a thread that owns the mutex of that name and ends
  // without letting go (as a process that is killed).
  HANDLE mutex = nullptr;
  std::thread holder([&] {
    mutex = CreateMutexW(nullptr, TRUE, Wide(name));
    SetEvent(owned);
    WaitForSingleObject(finish, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(owned, 60000), WAIT_OBJECT_0);
  ASSERT_NE(mutex, nullptr);
  uint32_t error = 0;
  EXPECT_FALSE(LockDevicePath(kPath, &error));
  EXPECT_EQ(error, platform::error::kBusy);
  SetEvent(finish);
  holder.join();  // the mutex is abandoned; this handle keeps it in being
  auto taken = LockDevicePath(kPath, &error);
  EXPECT_TRUE(taken) << "an abandoned mutex goes to the next run";
  taken.reset();
  CloseHandle(mutex);
  CloseHandle(owned);
  CloseHandle(finish);
}

}  // namespace
