/*
 * Checks both event modes, waiting on several events, and a thread's timed wait. Time limits of 0
 * poll the state without sleeping, and infinite waits are used where another thread or an earlier
 * Set ends them. Objects that a thread body captures are declared before the thread, whose
 * destructor joins it before they go away.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/event.h"
#include "platform/thread.h"

using platform::Event;
using platform::WaitResult;

TEST(Event, ManualResetStaysSetUntilReset) {
  auto e = Event::Create(Event::Mode::kManualReset);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
  e->Set();
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  e->Reset();
  EXPECT_EQ(e->Wait(10), WaitResult::kTimeout);
}

TEST(Event, AutoResetReleasesOneWaitPerSet) {
  auto e = Event::Create(Event::Mode::kAutoReset, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
  e->Set();
  e->Set();  // two sets with no waiter are one signal
  EXPECT_EQ(e->Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
}

TEST(Event, WaitAnyReportsTheSignalledOneAndWakesAcrossThreads) {
  auto a = Event::Create(Event::Mode::kAutoReset);
  auto b = Event::Create(Event::Mode::kManualReset);
  Event* both[2] = {a.get(), b.get()};
  // Neither event is set, so the wait times out with -1; an empty list gives -2 instead.
  EXPECT_EQ(platform::WaitAny(both, 2, 5), -1);
  int payload = 0;
  auto setter = platform::Thread::Start([&] {
    payload = 42;
    b->Set();
    return 7u;
  });
  ASSERT_TRUE(setter);
  EXPECT_EQ(platform::WaitAny(both, 2, platform::kInfinite), 1);
  EXPECT_EQ(payload, 42);  // ordered by the event
  EXPECT_EQ(setter->Wait(platform::kInfinite), WaitResult::kSignalled);
  EXPECT_EQ(setter->exitCode(), 7u);
  EXPECT_EQ(platform::WaitAny(both, 0, 0), -2);
}

TEST(Thread, WaitWithLimitTimesOutWhileTheBodyRuns) {
  auto release = Event::Create(Event::Mode::kManualReset);
  auto t = platform::Thread::Start([&] {
    release->Wait(platform::kInfinite);
    return 0u;
  });
  ASSERT_TRUE(t);
  // EXPECT lets the test go on to Set; leaving here would make the destructor join a body that is
  // still waiting.
  EXPECT_EQ(t->Wait(20), WaitResult::kTimeout);
  release->Set();
  EXPECT_EQ(t->Wait(platform::kInfinite), WaitResult::kSignalled);
}
