// Events on Windows: kernel event objects behind the platform's Event.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/event.h"

using platform::Event;
using platform::WaitAny;
using platform::WaitResult;

namespace {

HANDLE Native(const Event& e) { return reinterpret_cast<HANDLE>(e.native()); }

TEST(WinEvent, NativeIsAKernelEventThatSetAndResetDrive) {
  auto e = Event::Create(Event::Mode::kManualReset);
  ASSERT_NE(e, nullptr);
  // A zero timeout polls the state without blocking.
  EXPECT_EQ(WaitForSingleObject(Native(*e), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  e->Set();
  EXPECT_EQ(WaitForSingleObject(Native(*e), 0), WAIT_OBJECT_0);
  e->Reset();
  EXPECT_EQ(WaitForSingleObject(Native(*e), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Set by the system's own call, seen by the platform's wait.
  SetEvent(Native(*e));
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
}

// Created already set: two waits in a row succeed because a wait does not clear a manual-reset
// event; only Reset does.
TEST(WinEvent, ManualResetStaysSetForEveryWait) {
  auto e = Event::Create(Event::Mode::kManualReset, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  e->Reset();
  EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
}

// An event holds a state, not a count, so two Sets before a wait release one wait and the second
// times out.
TEST(WinEvent, AutoResetReleasesOneWaitPerSet) {
  auto e = Event::Create(Event::Mode::kAutoReset);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
  e->Set();
  e->Set();  // collapses into one signal
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
}

TEST(WinEvent, InitiallySetAutoResetEvent) {
  auto e = Event::Create(Event::Mode::kAutoReset, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
}

// Event c is manual-reset while a and b are auto-reset, so the test can tell a signal that a wait
// consumes from one that stays.
TEST(WinEvent, WaitAnyReturnsTheLowestSignalledIndexAndConsumesOnlyThat) {
  auto a = Event::Create(Event::Mode::kAutoReset);
  auto b = Event::Create(Event::Mode::kAutoReset);
  auto c = Event::Create(Event::Mode::kManualReset);
  ASSERT_TRUE(a && b && c);
  Event* events[] = {a.get(), b.get(), c.get()};
  EXPECT_EQ(WaitAny(events, 3, 0), -1);
  b->Set();
  c->Set();
  // Indexes 1 and 2 are both set here and the lower one wins.
  EXPECT_EQ(WaitAny(events, 3, 0), 1);
  // b's signal was taken, c's (manual) stays.
  EXPECT_EQ(WaitAny(events, 3, 0), 2);
  EXPECT_EQ(WaitAny(events, 3, 0), 2);
  a->Set();
  // Index 2 is still set, yet a at index 0 comes first.
  EXPECT_EQ(WaitAny(events, 3, 0), 0);
  // Both auto-reset signals were used up by the WaitAny calls that returned their indexes.
  EXPECT_EQ(a->Wait(0), WaitResult::kTimeout);
  EXPECT_EQ(b->Wait(0), WaitResult::kTimeout);
}

// Bad arguments give -2, distinct from the -1 of a timeout. The event is already set, so a wait
// that went ahead could have returned index 0 instead.
TEST(WinEvent, WaitAnyRejectsBadArguments) {
  auto a = Event::Create(Event::Mode::kManualReset, true);
  ASSERT_NE(a, nullptr);
  Event* withNull[] = {a.get(), nullptr};
  EXPECT_EQ(WaitAny(withNull, 2, 0), -2);
  EXPECT_EQ(WaitAny(withNull, 0, 0), -2);
  // One entry more than the system can wait for in a single call.
  std::vector<Event*> tooMany(MAXIMUM_WAIT_OBJECTS + 1, a.get());
  EXPECT_EQ(WaitAny(tooMany.data(), tooMany.size(), 0), -2);
}

// The Set may come before or after the wait begins; the event keeps its signal until a wait takes
// it, so both orders end with index 1. The idle event is never set.
TEST(WinEvent, SetOnAnotherThreadEndsAnEndlessWaitAny) {
  auto idle = Event::Create(Event::Mode::kManualReset);
  auto go = Event::Create(Event::Mode::kAutoReset);
  ASSERT_TRUE(idle && go);
  Event* events[] = {idle.get(), go.get()};
  std::thread setter([&] { go->Set(); });
  EXPECT_EQ(WaitAny(events, 2, platform::kInfinite), 1);
  // Join before the events go out of scope, as the thread uses them by reference.
  setter.join();
}

TEST(WinEvent, SetOnAnotherThreadEndsAnEndlessWait) {
  auto e = Event::Create(Event::Mode::kManualReset);
  ASSERT_NE(e, nullptr);
  std::thread setter([&] { e->Set(); });
  EXPECT_EQ(e->Wait(platform::kInfinite), WaitResult::kSignalled);
  setter.join();
}

// The clock is read between two tick counts. Ticks are coarse and all three values may be equal,
// hence LE and not LT.
TEST(WinEvent, MonotonicClockIsTheSystemTickCount) {
  const uint64_t before = GetTickCount64();
  const uint64_t now = platform::MonotonicMs();
  const uint64_t after = GetTickCount64();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
