// The Linux event lives in a word of memory until a descriptor is asked for,
// then in an eventfd. Both forms, and the switch between them while threads
// wait, must behave as one event.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/event.h"
#include "platform/thread.h"

namespace {

using platform::Event;
using platform::WaitResult;

enum class Form { kMemory, kDescriptor };

std::unique_ptr<Event> Make(Event::Mode mode, Form form, bool initiallySet = false) {
  auto e = Event::Create(mode, initiallySet);
  if (e && form == Form::kDescriptor) e->native();
  return e;
}

bool Readable(const Event& e) {
  pollfd p{static_cast<int>(e.native()), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

struct Case {
  const char* name;
  Event::Mode mode;
  Form form;
};
const Case kCases[] = {
    {"manual, memory", Event::Mode::kManualReset, Form::kMemory},
    {"manual, descriptor", Event::Mode::kManualReset, Form::kDescriptor},
    {"auto, memory", Event::Mode::kAutoReset, Form::kMemory},
    {"auto, descriptor", Event::Mode::kAutoReset, Form::kDescriptor},
};

TEST(LinuxEvent, BothFormsKeepTheEventRules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool manual = c.mode == Event::Mode::kManualReset;
    auto e = Make(c.mode, c.form, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Wait(0), WaitResult::kSignalled) << "created set";
    EXPECT_EQ(e->Wait(0), manual ? WaitResult::kSignalled : WaitResult::kTimeout);
    e->Reset();
    EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
    EXPECT_EQ(e->Wait(15), WaitResult::kTimeout);
    e->Set();
    e->Set();  // two sets with no waiter are one signal
    EXPECT_EQ(e->Wait(platform::kInfinite), WaitResult::kSignalled);
    EXPECT_EQ(e->Wait(0), manual ? WaitResult::kSignalled : WaitResult::kTimeout);
    e->Reset();
    e->Reset();  // resetting a reset event changes nothing
    EXPECT_EQ(e->Wait(0), WaitResult::kTimeout);
  }
}

// The switch carries the signal over, in either state, and from then on the
// descriptor is readable exactly while the event is set.
TEST(LinuxEvent, TheSwitchToADescriptorCarriesTheSignal) {
  for (const Case& c : kCases) {
    if (c.form != Form::kMemory) continue;
    for (const bool set : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (set ? ", set" : ", not set"));
      auto e = Event::Create(c.mode);
      ASSERT_TRUE(e);
      if (set) e->Set();
      EXPECT_EQ(Readable(*e), set);
      EXPECT_EQ(e->Wait(0), set ? WaitResult::kSignalled : WaitResult::kTimeout);
      e->Set();
      EXPECT_TRUE(Readable(*e));
      e->Reset();
      EXPECT_FALSE(Readable(*e));
    }
  }
}

// A thread asleep on the word when the event switches goes on waiting on the
// descriptor, and a later Set ends its wait; so does a Set on the word for a
// wait with a time limit.
TEST(LinuxEvent, WaitersAsleepOnTheWordSurviveTheSwitch) {
  for (const Case& c : kCases) {
    if (c.form != Form::kMemory) continue;
    SCOPED_TRACE(c.name);
    auto e = Event::Create(c.mode);
    ASSERT_TRUE(e);
    std::atomic<int> started{0};
    auto waiter = platform::Thread::Start([&] {
      started.store(1);
      return static_cast<uint32_t>(e->Wait(platform::kInfinite));
    });
    ASSERT_TRUE(waiter);
    while (started.load() == 0) platform::SleepMs(1);
    platform::SleepMs(20);  // most likely asleep by now; the test holds either way
    e->native();
    EXPECT_EQ(waiter->Wait(20), WaitResult::kTimeout) << "the switch is no signal";
    e->Set();
    ASSERT_EQ(waiter->Wait(10000), WaitResult::kSignalled);
    EXPECT_EQ(waiter->exitCode(), static_cast<uint32_t>(WaitResult::kSignalled));

    auto limited = Event::Create(c.mode);
    auto timed =
        platform::Thread::Start([&] { return static_cast<uint32_t>(limited->Wait(60000)); });
    ASSERT_TRUE(timed);
    platform::SleepMs(10);
    limited->Set();
    ASSERT_EQ(timed->Wait(10000), WaitResult::kSignalled);
    EXPECT_EQ(timed->exitCode(), static_cast<uint32_t>(WaitResult::kSignalled));
  }
}

// Two threads hand a counter back and forth through two auto-reset events:
// every hand-over must be seen, and (under ThreadSanitizer) be ordered.
TEST(LinuxEvent, PingPongHandsOverEveryValue) {
  for (const Form form : {Form::kMemory, Form::kDescriptor}) {
    auto ping = Make(Event::Mode::kAutoReset, form);
    auto pong = Make(Event::Mode::kAutoReset, form);
    constexpr int kRounds = 5000;
    int value = 0;  // plain memory, ordered by the events alone
    auto other = platform::Thread::Start([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (ping->Wait(10000) != WaitResult::kSignalled) return 1u;
        ++value;
        pong->Set();
      }
      return 0u;
    });
    ASSERT_TRUE(other);
    int seen = 0;
    for (int i = 0; i < kRounds; ++i) {
      ping->Set();
      ASSERT_EQ(pong->Wait(10000), WaitResult::kSignalled) << "round " << i;
      seen = value;
      ASSERT_EQ(seen, i + 1);
    }
    ASSERT_EQ(other->Wait(10000), WaitResult::kSignalled);
    EXPECT_EQ(other->exitCode(), 0u);
  }
}

}  // namespace
