// The station's engine without the program: which units it writes, when a
// unit counts as gone, and what it does when its record cannot be written
// or it is stopped. The devices are emulated; the front end is a small
// delegate that records what it is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/message_loop.h"
#include "app/run_explanation.h"
#include "app/run_report.h"
#include "app/station.h"
#include "app/wildcard.h"
#include "emulated_fixture.h"
#include "forwarding_bus.h"
#include "base/text.h"

namespace {

using emulator::DeviceConfig;
using emulator::FaultRule;

// --- Patterns and the roster, without a bus ----------------------------------

TEST(Wildcard, StarsAndQuestionMarks) {
  // The pattern has to cover the whole text, so "A1" does not match "A12" and an empty pattern
  // matches only an empty text. A star may stand for nothing, as in "A*" with "A", while a
  // question mark needs exactly one character.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"A1", "A1", true},
      {"A1", "A12", false},
      {"A*", "A", true},
      {"A*", "A12", true},
      {"*-3", "usb-1-3", true},
      {"*-3", "usb-1-31", false},
      {"usb-?-3", "usb-1-3", true},
      {"?", "", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc?", false},
      {"", "", true},
      {"", "x", false},
      {"**x", "x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

// The location is built from the last character of the path, so "/dev/hidraw0" lies at "usb-1-0"
// and two paths with different endings get different locations. The path must not be empty, or
// substr throws.
Device Unit(const std::string& path, const std::string& serial, const std::string& plugging) {
  Device d;
  d.path = path;
  d.serial = serial;
  d.location = "usb-1-" + path.substr(path.size() - 1);
  d.plugging = plugging;
  return d;
}

// With complete set to false, Update still takes in new devices but returns before it counts any
// misses.
Inventory Listing(std::vector<Device> devices, bool complete = true) {
  Inventory inventory;
  inventory.devices = std::move(devices);
  inventory.complete = complete;
  return inventory;
}

// Follows the missed count of both units through seven listings. Device a is keyed by its
// plugging, b by path, serial and location, so both kinds of key go through the same steps.
TEST(StationRoster, AUnitIsGoneAfterTwoWholeListingsMissItAndComesBackNew) {
  StationRoster roster;
  const Device a = Unit("/dev/hidraw0", "A", "boot/0003:1209:0023.0001");
  const Device b = Unit("/dev/hidraw1", "B", "");  // a system without pluggings
  auto changes = roster.Update(Listing({a, b}), 0);
  ASSERT_EQ(changes.arrived.size(), 2u);
  const uint64_t first = changes.arrived[0]->number;
  EXPECT_TRUE(roster.Update(Listing({a, b}), 1).arrived.empty()) << "listed again: the same units";

  // One listing misses both, one is not whole: neither makes them gone.
  EXPECT_TRUE(roster.Update(Listing({}), 2).left.empty());
  // The listing before this one set missed to 1. This one is not whole, so the count stays at 1;
  // had it counted, both units would be gone here.
  EXPECT_TRUE(roster.Update(Listing({}, false), 3).left.empty());
  // Seeing the units again sets missed back to 0, so the next whole listing without them counts as
  // the first miss again and only the one after it as the second.
  EXPECT_TRUE(roster.Update(Listing({a, b}), 4).left.empty());
  EXPECT_TRUE(roster.Update(Listing({}), 5).left.empty());
  changes = roster.Update(Listing({}), 6);
  EXPECT_EQ(changes.left.size(), 2u) << "two whole listings in a row without them";
  EXPECT_FALSE(roster.Find(first)->present);

  // Back: the same plugging identity cannot come back on a real system, but
  // the same path, serial and location can: both are new units now.
  changes = roster.Update(Listing({a, b}), 7);
  // Both keys were erased when the units went, so neither is found and the units get numbers 3 and
  // 4 after the old 1 and 2.
  ASSERT_EQ(changes.arrived.size(), 2u);
  EXPECT_GT(changes.arrived[0]->number, first);
  // Unit 1 is no longer present, so Forget leaves the key map alone. That matters because the same
  // key now leads to unit 3, which would otherwise be taken for new at the next listing.
  roster.Forget(first);
  EXPECT_EQ(roster.Find(first), nullptr);
  // Units 2, 3 and 4 remain.
  EXPECT_EQ(roster.Units().size(), 3u) << "the second old unit is kept until forgotten";
}

// Where there is a plugging identity, UnitKey uses nothing else, so the new identity makes a new
// unit although path, serial and location are the same. The old unit has one miss at that point
// and is still present beside it.
TEST(StationRoster, AReplugIntoTheSamePortIsANewUnitAtOnceWhereTheSystemTellsPluggingsApart) {
  StationRoster roster;
  const Device before = Unit("/dev/hidraw0", "A", "boot/0003:1209:0023.0001");
  const Device after = Unit("/dev/hidraw0", "A", "boot/0003:1209:0023.0002");
  roster.Update(Listing({before}), 0);
  const auto changes = roster.Update(Listing({after}), 1);
  ASSERT_EQ(changes.arrived.size(), 1u) << "same node, serial and port, a new plugging";
  EXPECT_NE(UnitKey(before), UnitKey(after));
  // With no plugging identity the key falls back to path, serial and location, so two such devices
  // that agree in all three cannot be told apart.
  EXPECT_EQ(UnitKey(Unit("/dev/hidraw0", "A", "")), UnitKey(Unit("/dev/hidraw0", "A", "")));
}

// --- The station on emulated devices -----------------------------------------

// The command line's observer, reduced: the run's outcome, once in, is
// handed on; its ticks and hand-over go through the loop.
class LoopView : public RunObserver {
 public:
  explicit LoopView(std::function<void()> onMessage) : onMessage_(std::move(onMessage)) {}
  void Progress(int, int) override {}
  void Finished(const RunOutcome& outcome) override {
    // Stored before the callback runs, so that whoever is called can already read the message.
    message = MessageOf(outcome);
    onMessage_();
  }
  std::u16string message;

 private:
  std::function<void()> onMessage_;
};

struct TestJob : StationJob {
  TestJob(MessageLoop& loop, std::function<void()> onMessage)
      : thread(loop), view(std::move(onMessage)), run(thread, view) {}
  UpgradeRun& Run() override { return run; }
  // The order of these members matters: run is given references to thread and view, so it has to
  // be built after them and destroyed before them.
  LoopThread thread;
  LoopView view;
  UpgradeRun run;
};

// Records every call, in order, as "what serial [detail]".
class TestDelegate : public StationDelegate {
 public:
  explicit TestDelegate(MessageLoop& loop) : loop_(loop) {}
  // The pointer is null when there is no earlier result for this plugging; otherwise the event
  // reads like "arrived K done:complete".
  void Arrived(const StationUnit& unit, const std::string* earlier) override {
    events.push_back("arrived " + unit.device.serial + (earlier ? " done:" + *earlier : ""));
  }
  void Left(const StationUnit& unit) override { events.push_back("left " + unit.device.serial); }
  // The event is recorded before the answer is given, so a start that is turned down appears in
  // the list too. With startsAllowed at 1 the first call returns true and each later one false.
  bool Starting(const StationUnit& unit) override {
    events.push_back("start " + unit.device.serial);
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    return startsAllowed-- > 0;
  }
  std::unique_ptr<StationJob> MakeJob(const StationUnit&,
                                      std::function<void()> onMessage) override {
    return std::make_unique<TestJob>(loop_, std::move(onMessage));
  }
  // A run that completed has no code in its explanation, so the null pointer is turned into
  // "complete". The return value tells the station whether the result could be recorded.
  bool Finished(const StationUnit& unit, StationJob& job) override {
    --inFlight;
    const Explanation e = Explain(job.Run().Outcome());
    events.push_back("result " + unit.device.serial + " " + (e.code ? e.code : "complete"));
    // Counted before the callback, so that onResult sees a total that includes this result. The
    // replug test relies on it when it waits for exactly 2.
    ++results;
    if (onResult) onResult(unit);
    return recordsAllowed-- > 0;
  }
  // Counts as a result but leaves inFlight alone, and it returns true whatever recordsAllowed
  // holds.
  bool Refused(const StationUnit& unit, const char* reason) override {
    events.push_back("refused " + unit.device.serial + " " + reason);
    ++results;
    if (onResult) onResult(unit);
    return true;
  }
  std::vector<std::string> Only(const std::string& what) const {
    std::vector<std::string> found;
    for (const auto& e : events) {
      // rfind with position 0 looks only at the start of the event, and the added space keeps one
      // event word from matching a longer one that begins with it.
      if (e.rfind(what + " ", 0) == 0) found.push_back(e);
    }
    return found;
  }

  std::vector<std::string> events;
  // The two limits are far above what the tests here use up; a test that wants a record to fail
  // lowers one of them.
  int startsAllowed = 1000;
  int recordsAllowed = 1000;
  int inFlight = 0;
  int maxInFlight = 0;
  int results = 0;
  std::function<void(const StationUnit&)> onResult;

 private:
  MessageLoop& loop_;
};

// Runs a station on the test's own loop against the fixture's emulated bus. A test adds devices,
// adjusts the settings or the delegate, calls RunStation, and then compares the delegate's events
// with what each device recorded.
class StationTest : public EmulatedBusTest {
 protected:
  StationSettings Settings() {
    StationSettings s;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(LocateEmbeddedImage(s.image));
    // Short intervals keep the tests quick: at 5 ms a listing, the two misses that make a unit
    // gone take only some 10 ms.
    s.tickMs = 5;
    s.listEveryMs = 5;
    return s;
  }
  DeviceConfig Named(const std::string& serial) {
    DeviceConfig c = Config();
    c.serial = serial;
    return c;
  }
  // Runs the station; `stopAfterMs` interrupts it (a guard: the tests end
  // it by maxUnits or a halt well before).
  Station::End RunStation(StationSettings settings, StationHistory history = {},
                          uint32_t stopAfterMs = 60000) {
    Station station(loop_, std::move(settings), std::move(history), delegate_);
    // The timer is known by the pair of owner and number, so the same pair has to be given to stop
    // it. It is stopped once Run returns, or it could still interrupt the loop later.
    loop_.StartTimer(this, 99, stopAfterMs, [this] { loop_.Interrupt(); });
    const Station::End end = station.Run();
    loop_.StopTimer(this, 99);
    // Has to be read here, as the station ends with this function and the tests look at the count
    // afterwards.
    stoppedInFlight_ = station.StoppedInFlight();
    return end;
  }
  // The tests take this as the number of times a device was written, since a run sends the header
  // once.
  uint64_t Headers(const std::shared_ptr<emulator::EmulatedDevice>& d) {
    return d->Record().headers;
  }

  // Declared before delegate_, which is built with a reference to it.
  MessageLoop loop_;
  TestDelegate delegate_{loop_};
  size_t stoppedInFlight_ = 0;
};

TEST_F(StationTest, EachPluggingIsWrittenOnceAndAReplugIsANewUnit) {
  auto a = AddDevice(Named("A"));
  auto b = AddDevice(Named("B"));
  // Once both are in, A is taken out and plugged in again: a new unit.
  delegate_.onResult = [&](const StationUnit&) {
    // Waiting for exactly two results means that neither run is still going when A is pulled out,
    // and that the third result does not cause another replug.
    if (delegate_.results == 2) {
      a->Unplug();
      a->Replug();
    }
  };
  StationSettings s = Settings();
  // A, B and A's second plugging make three, so the station ends by itself.
  s.maxUnits = 3;
  EXPECT_EQ(RunStation(s), Station::End::kMaxDone);
  EXPECT_EQ(Headers(a), 2u);
  EXPECT_EQ(Headers(b), 1u) << "done, and still plugged in: not written again";
  // A and B run at once and end in either order; A's second plugging last.
  auto results = delegate_.Only("result");
  ASSERT_EQ(results.size(), 3u) << testing::PrintToString(delegate_.events);
  EXPECT_EQ(results.back(), "result A complete");
  results.pop_back();
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"result A complete", "result B complete"}));
  EXPECT_EQ(delegate_.Only("left"), std::vector<std::string>{"left A"});
  EXPECT_EQ(delegate_.Only("arrived").size(), 3u);
}

TEST_F(StationTest, AFailedUnitIsLeftAloneForAsLongAsItStaysPluggedIn) {
  DeviceConfig failing = Named("F");
  failing.drop = FaultRule::From(5);  // fails: no answer from block 4 on
  auto f = AddDevice(failing);
  StationSettings s = Settings();
  // One failed plugging gives one result, so the limit of 2 is not reached and the interrupt after
  // 1500 ms has to end the run. The expected kStopped therefore already shows that no second
  // attempt was counted.
  s.maxUnits = 2;  // only a second plugging can make it
  EXPECT_EQ(RunStation(s, {}, 1500), Station::End::kStopped);
  EXPECT_EQ(Headers(f), 1u) << "failed, still plugged in: left alone";
  EXPECT_EQ(delegate_.Only("result"), std::vector<std::string>{"result F no-answer"});
  EXPECT_EQ(stoppedInFlight_, 0u);
}

TEST_F(StationTest, RunsInFlightAreBoundedAndTheRestWait) {
  std::vector<std::shared_ptr<emulator::EmulatedDevice>> units;
  for (int i = 0; i < 5; ++i) {
    std::string serial = "U";  // built in place: GCC 12 warns wrongly about "U" + a temporary
    serial += std::to_string(i);
    DeviceConfig c = Named(serial);
    // The delay makes each run last long enough to overlap with others, so that the limit of two
    // is really reached; the test asks for exactly 2, not for 2 at most.
    c.latencyMs = 1;
    units.push_back(AddDevice(c));
  }
  StationSettings s = Settings();
  s.maxInFlight = 2;
  s.maxUnits = 5;
  EXPECT_EQ(RunStation(s), Station::End::kMaxDone);
  EXPECT_EQ(delegate_.maxInFlight, 2);
  for (const auto& u : units) EXPECT_EQ(Headers(u), 1u);
  EXPECT_EQ(delegate_.Only("result").size(), 5u);
}

// LINE-8 passes the serial pattern but sits at "bench-2", which the port pattern does not match,
// and REF-1 fails the serial pattern. A unit has to match both patterns, and for the ones left out
// the delegate is not even told of an arrival.
TEST_F(StationTest, PatternsChooseTheUnitsAndTheOthersAreNotTouched) {
  auto chosen = AddDevice(Named("LINE-7"));
  DeviceConfig elsewhere = Named("LINE-8");
  elsewhere.location = "bench-2";
  auto notHere = AddDevice(elsewhere);
  auto other = AddDevice(Named("REF-1"));
  StationSettings s = Settings();
  s.serialPattern = "LINE-*";
  s.portPattern = "emu-?";
  s.maxUnits = 1;
  EXPECT_EQ(RunStation(s), Station::End::kMaxDone);
  EXPECT_EQ(Headers(chosen), 1u);
  EXPECT_EQ(notHere->Record().openAttempts, 0u);
  EXPECT_EQ(other->Record().openAttempts, 0u);
  EXPECT_EQ(delegate_.Only("arrived"), std::vector<std::string>{"arrived LINE-7"});
}

TEST_F(StationTest, OncePerSerialRefusesWhatTheRecordHoldsAndWhatThisRunCompleted) {
  auto old = AddDevice(Named("OLD"));
  auto none = AddDevice(Named(""));
  auto fresh = AddDevice(Named("NEW"));
  StationHistory history;
  history.completeSerials = {"OLD"};
  // The refusal of the second plugging calls onResult as well, with the same serial. This flag
  // keeps it from replugging the device over and over.
  bool replugged = false;
  delegate_.onResult = [&](const StationUnit& unit) {
    if (unit.device.serial == "NEW" && !replugged) {
      replugged = true;
      fresh->Unplug();
      fresh->Replug();  // the same serial again, after it completed
    }
  };
  StationSettings s = Settings();
  s.oncePerSerial = true;
  // No unit limit is set, so the station goes on until the interrupt, which leaves time for the
  // replugged unit to be seen and refused.
  EXPECT_EQ(RunStation(s, history, 2000), Station::End::kStopped);
  EXPECT_EQ(Headers(fresh), 1u);
  EXPECT_EQ(old->Record().openAttempts, 0u);
  EXPECT_EQ(none->Record().openAttempts, 0u);
  const auto refused = delegate_.Only("refused");
  // The second entry has two spaces because the empty serial stands between them.
  EXPECT_EQ(refused, (std::vector<std::string>{"refused OLD already-complete", "refused  no-serial",
                                               "refused NEW already-complete"}))
      << testing::PrintToString(delegate_.events);
}

TEST_F(StationTest, AUnitPresentAtStartWithAResultIsDoneAndLaterPluggingsAreNew) {
  DeviceConfig kept = Named("K");
  kept.plugging = "kept-in";  // stands for a unit that stayed plugged in
  auto k = AddDevice(kept);
  DeviceConfig later = Named("L");
  later.plugging = "seen-before";
  // The device shows up 200 ms into the run and so is missing from the first listing. Its plugging
  // is in the history all the same, which shows that the history is applied only to units present
  // at the start.
  later.appearMs = 200;
  auto l = AddDevice(later);
  StationHistory history;
  history.resultOf = {{"kept-in", "complete"}, {"seen-before", "failed"}};
  StationSettings s = Settings();
  // K must not count towards this limit, or the station would end before L is written.
  s.maxUnits = 1;
  EXPECT_EQ(RunStation(s, history), Station::End::kMaxDone);
  EXPECT_EQ(Headers(k), 0u) << "present at start with a result: done";
  EXPECT_EQ(Headers(l), 1u) << "plugged in after the start: a plugging the record cannot know";
  EXPECT_EQ(delegate_.Only("arrived"),
            (std::vector<std::string>{"arrived K done:complete", "arrived L"}));
}

TEST_F(StationTest, ARecordThatCannotBeWrittenStopsTheStationBeforeTheNextUnitIsTouched) {
  auto first = AddDevice(Named("1"));
  auto second = AddDevice(Named("2"));
  // Zero open attempts on the second device show that the start is recorded before the device is
  // opened, so a failed record leaves it untouched.
  delegate_.startsAllowed = 1;  // the second unit's start cannot be recorded
  EXPECT_EQ(RunStation(Settings()), Station::End::kHalted);
  EXPECT_EQ(Headers(first), 1u);
  EXPECT_EQ(second->Record().openAttempts, 0u);
  EXPECT_EQ(delegate_.Only("result"), std::vector<std::string>{"result 1 complete"})
      << "the unit in flight still ends and is handed over";
}

TEST_F(StationTest, AResultThatCannotBeWrittenStopsTheStationToo) {
  AddDevice(Named("1"));
  AddDevice(Named("2"));
  delegate_.recordsAllowed = 0;
  StationSettings s = Settings();
  // With one run at a time the second unit is still waiting when the first result cannot be
  // recorded. With more, both could have started already and the single start expected below would
  // prove nothing.
  s.maxInFlight = 1;
  EXPECT_EQ(RunStation(s), Station::End::kHalted);
  EXPECT_EQ(delegate_.Only("result").size(), 1u);
  EXPECT_EQ(delegate_.Only("start").size(), 1u) << testing::PrintToString(delegate_.events);
}

TEST_F(StationTest, AStopEndsTheRunsInFlightAfterTheReportInFlightAndStillHandsTheirResults) {
  DeviceConfig slow = Named("S");
  slow.latencyMs = 20;  // 653 exchanges: 13 s
  auto s1 = AddDevice(slow);
  DeviceConfig waiting = Named("W");
  auto w = AddDevice(waiting);
  StationSettings s = Settings();
  s.maxInFlight = 1;
  // At 20 ms an exchange, 400 ms allows about 20 of the 653, so the stop comes well inside the
  // run.
  EXPECT_EQ(RunStation(s, {}, 400), Station::End::kStopped);
  EXPECT_EQ(stoppedInFlight_, 1u);
  EXPECT_EQ(delegate_.Only("result"), std::vector<std::string>{"result S interrupted"});
  EXPECT_EQ(w->Record().openAttempts, 0u) << "waiting when the stop came: not touched";
  EXPECT_EQ(s1->OpenReaders(), 0) << "every connection closed";
}

TEST_F(StationTest, AnOpenRefusedRightAfterTheNodeAppearedIsTriedAgainAndRecordedOnce) {
  DeviceConfig denied = Named("D");
  denied.openError = 5;  // never opens: the grace runs out
  auto d = AddDevice(denied);
  StationSettings s = Settings();
  s.maxUnits = 1;
  EXPECT_EQ(RunStation(s), Station::End::kMaxDone);
  EXPECT_GT(d->Record().openAttempts, 2u) << "tried again while the node was new";
  // The retries belong to one start, so the delegate hears of it once however often the open is
  // tried, and only the last failure becomes the result.
  EXPECT_EQ(delegate_.Only("start").size(), 1u);
  EXPECT_EQ(delegate_.Only("result"), std::vector<std::string>{"result D no-permission"});
}

// A bus whose listing fails while `failing` is set, as under a shortage of
// descriptors: the units listed before are not gone.
class FailingListBus : public ForwardingBus {
 public:
  using ForwardingBus::ForwardingBus;
  // The list is emptied on failure, so a caller that went by the paths alone would take every unit
  // for missing; only the return value tells a failed listing from an empty bus.
  ListResult ListInterfaces(std::vector<std::u16string>& paths) override {
    if (failing) {
      paths.clear();
      return ListResult::kFailed;
    }
    return ForwardingBus::ListInterfaces(paths);
  }
  bool failing = false;

 protected:
  // Files pass through unchanged, as only the listing is to behave differently.
  std::shared_ptr<platform::HidFile> Wrap(std::shared_ptr<platform::HidFile> file) override {
    return file;
  }
};

TEST_F(StationTest, ListingsThatFailDoNotMakeUnitsGoneAndSoNotWrittenTwice) {
  // Wraps the fixture's bus, so devices added through the fixture are still found by way of the
  // wrapper.
  auto failingBus = std::make_shared<FailingListBus>(bus_);
  platform::UseBus(failingBus);
  auto a = AddDevice(Named("A"));
  delegate_.onResult = [&](const StationUnit&) {
    failingBus->failing = true;
    // Listings fail for about 100 ms, some 20 of them at 5 ms each, far more than the two misses
    // that would make the unit gone. The callback stops its own timer so that it acts once.
    loop_.StartTimer(&failingBus, 1, 100, [&] {
      failingBus->failing = false;
      loop_.StopTimer(&failingBus, 1);
    });
  };
  StationSettings s = Settings();
  // Writing A a second time would reach this limit and end the station with kMaxDone, so the
  // expected kStopped also shows that it was written only once.
  s.maxUnits = 2;
  EXPECT_EQ(RunStation(s, {}, 600), Station::End::kStopped);
  EXPECT_EQ(Headers(a), 1u);
  EXPECT_TRUE(delegate_.Only("left").empty()) << testing::PrintToString(delegate_.events);
}

}  // namespace
