// Emulated fixture slots: units that are plugged in and taken out over time,
// each a plugging of its own, and released once gone.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulated_fixture.h"
#include "emulator/bus_choice.h"
#include "emulator/emulator_options.h"
#include "inprocess/plugging.h"
#include "emulator/unit_streams.h"
#include "base/text.h"

namespace {

using emulator::DeviceConfig;
using emulator::ParseEmulatorOptions;

TEST(UnitStreamOptions, ParsesSlotsAndRefusesWhatDoesNotFit) {
  std::vector<emulator::EmulatorEntry> devices;
  std::string error;
  ASSERT_TRUE(
      ParseEmulatorOptions("arrive-every=50,stay-ms=20,units=7,drop=0.1;count=2,swap-ms=5;"
                           "plug=P,count=2",
                           0x1209, devices, error))
      << error;
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[0].device.stream.arriveEveryMs, 50u);
  EXPECT_EQ(devices[0].device.stream.stayMs, 20u);
  EXPECT_EQ(devices[0].device.stream.units, 7u);
  EXPECT_DOUBLE_EQ(devices[0].device.drop.rate, 0.1) << "a slot's units take its faults";
  EXPECT_TRUE(devices[1].device.stream.swap);
  EXPECT_EQ(devices[2].device.stream.swapMs, 5u);
  EXPECT_FALSE(devices[3].device.stream.Enabled());
  EXPECT_EQ(devices[3].device.plugging, "P-1") << "count keeps pluggings apart as it does serials";
  EXPECT_EQ(devices[4].device.plugging, "P-2");

  for (const char* bad :
       {"arrive-every=10,stay-ms=11", "swap-ms=1,arrive-every=5", "units=3", "stay-ms=5",
        "arrive-every=0", "units=0,swap-ms=1", "plug=", "arrive-every=x", "swap-ms=600001"}) {
    EXPECT_FALSE(ParseEmulatorOptions(bad, 0x1209, devices, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// The unit in the bus's one slot: serial and plugging, or empty texts.
struct Present {
  std::string serial;
  std::string plugging;
  std::string path;
  size_t count = 0;
};

Present Look(platform::HidBus& bus) {
  Present p;
  std::vector<std::u16string> paths;
  bus.ListInterfaces(paths);
  p.count = paths.size();
  if (paths.empty()) return p;
  platform::HidIds ids;
  platform::HidIdentity identity;
  if (!bus.QueryDevice(paths[0], ids, identity)) return p;
  p.serial = base::Utf16ToUtf8(identity.serial);
  p.plugging = base::Utf16ToUtf8(identity.plugging);
  p.path = base::Utf16ToUtf8(paths[0]);
  return p;
}

std::shared_ptr<emulator::StreamingBus> MakeStreaming(const std::string& options) {
  std::string error;
  auto bus = emulator::MakeBus("emulated:" + options, devices::kFamilyVendorId, error);
  EXPECT_TRUE(bus) << error;
  return std::dynamic_pointer_cast<emulator::StreamingBus>(bus);
}

TEST(UnitStreams, UnitsComeOneAfterAnotherEachAPluggingOfItsOwn) {
  auto bus = MakeStreaming("arrive-every=250,stay-ms=200,units=3");
  ASSERT_TRUE(bus);
  std::vector<Present> seen;
  ASSERT_TRUE(WaitUntil([&] {
    const Present p = Look(*bus);
    EXPECT_LE(p.count, 1u) << "a slot holds one unit at a time";
    if (!p.serial.empty() && (seen.empty() || seen.back().serial != p.serial)) seen.push_back(p);
    return bus->UnitsPlugged() == 3 && p.count == 0;
  }));
  ASSERT_FALSE(seen.empty());
  std::set<std::string> pluggings;
  std::string last;
  for (const Present& p : seen) {
    EXPECT_GT(p.serial, last) << "in the order they came: EMU0001-1, -2, -3";
    last = p.serial;
    EXPECT_EQ(p.serial.rfind("EMU0001-", 0), 0u) << p.serial;
    EXPECT_EQ(p.path, seen.front().path) << "the slot's node, as a port gives again";
    EXPECT_TRUE(pluggings.insert(p.plugging).second) << "a new plugging: " << p.plugging;
    EXPECT_EQ(p.plugging.rfind(inprocess::ProgramPluggingPrefix(), 0), 0u) << p.plugging;
  }
  EXPECT_EQ(Look(*bus).count, 0u) << "after the last unit the slot stays empty";
}

TEST(UnitStreams, ASwappedUnitStaysUntilTheProgramIsDoneWithItAndIsThenReleased) {
  auto bus = MakeStreaming("swap-ms=0,units=2");
  ASSERT_TRUE(bus);
  ASSERT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-1"; }));
  const Present first = Look(*bus);
  std::weak_ptr<emulator::EmulatedDevice> unit = bus->Bus().Devices().at(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Look(*bus).serial, "EMU0001-1") << "nobody has touched it: it stays";
  {
    uint32_t error = 0;
    auto file =
        bus->Open(base::Utf8ToUtf16(first.path), platform::HidBus::Access::kRead, &error);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WaitUntil([&] { return unit.lock()->OpenReaders() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Look(*bus).serial, "EMU0001-1") << "open: still in";
  }
  ASSERT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-2"; }));
  EXPECT_NE(Look(*bus).plugging, first.plugging);
  EXPECT_TRUE(unit.expired()) << "a unit taken out is off the bus and gone";
}

TEST(UnitStreams, AnOpenOfTheUnitCountsHoweverItCameAbout) {
  // The slot must learn of every open of its unit, or the unit stays in for
  // good and a station waits for the next one forever: one made before the
  // slot's thread has looked at the new unit (here, one it never sees pass,
  // made on the bus behind it), and one of another of the unit's interfaces.
  struct Case {
    const char* name;
    int interfaceIndex;
    bool behindTheSlot;
  };
  for (const Case& c : {Case{"unseen by the slot", 0, true}, Case{"second interface", 1, false}}) {
    auto bus = MakeStreaming("swap-ms=0,units=2,interfaces=2");
    ASSERT_TRUE(bus);
    ASSERT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-1"; })) << c.name;
    const std::u16string path = bus->Bus().Devices().at(0)->PathOf(c.interfaceIndex);
    platform::HidBus& opener =
        c.behindTheSlot ? static_cast<platform::HidBus&>(bus->Bus()) : *bus;
    {
      uint32_t error = 0;
      auto file = opener.Open(path, platform::HidBus::Access::kRead, &error);
      ASSERT_TRUE(file) << c.name;
    }
    EXPECT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-2"; })) << c.name;
  }
}

TEST(UnitStreams, UnderAnOperatorStayMsTakesOutOnlyAUnitTheProgramLeavesAlone) {
  // A unit being written stays in however long the writing takes (a slow
  // machine must not see its unit pulled mid-transfer); one the program
  // never opens is taken out after stay-ms and the next one follows.
  auto bus = MakeStreaming("swap-ms=0,stay-ms=1000,units=2");
  ASSERT_TRUE(bus);
  ASSERT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-1"; }));
  const auto since = std::chrono::steady_clock::now();
  {
    uint32_t error = 0;
    auto file = bus->Open(base::Utf8ToUtf16(Look(*bus).path), platform::HidBus::Access::kRead,
                          &error);
    ASSERT_TRUE(file);
    std::this_thread::sleep_until(since + std::chrono::milliseconds(1500));
    EXPECT_EQ(Look(*bus).serial, "EMU0001-1") << "open past stay-ms: still in";
  }
  ASSERT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-2"; }));
  EXPECT_TRUE(WaitUntil([&] { return bus->UnitsPlugged() == 2 && Look(*bus).count == 0; }))
      << "left alone, the last unit is taken out after stay-ms";
}

TEST(UnitStreams, AUnitThatGoesByItselfIsFollowedByTheNext) {
  // It unplugs on the first report it is sent, the moment it is opened:
  // the operator sees an empty slot and plugs the next in.
  auto bus = MakeStreaming("swap-ms=0,units=2,unplug=@0");
  ASSERT_TRUE(bus);
  ASSERT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-1"; }));
  uint32_t error = 0;
  auto file = bus->Open(base::Utf8ToUtf16(Look(*bus).path), platform::HidBus::Access::kWrite,
                        &error);
  ASSERT_TRUE(file);
  const uint8_t report[41] = {};
  EXPECT_FALSE(file->Write(report, sizeof report, nullptr).Sent());
  file.reset();
  EXPECT_TRUE(WaitUntil([&] { return Look(*bus).serial == "EMU0001-2"; }));
}

TEST_F(EmulatedBusTest, AReplugIsANewPluggingAndPlugTextStaysAcrossPrograms) {
  DeviceConfig named = Config();
  named.plugging = "bench-7";
  auto a = AddDevice();
  auto b = AddDevice(named);
  auto plugging = [&](const std::shared_ptr<emulator::EmulatedDevice>& d) {
    platform::HidIds ids;
    platform::HidIdentity identity;
    EXPECT_TRUE(bus_->QueryDevice(d->PathOf(0), ids, identity));
    return base::Utf16ToUtf8(identity.plugging);
  };
  const std::string before = plugging(a);
  EXPECT_EQ(before, inprocess::ProgramPluggingPrefix() + "-1");
  EXPECT_EQ(plugging(b), "bench-7");
  a->Unplug();
  a->Replug();
  b->Unplug();
  b->Replug();
  EXPECT_EQ(plugging(a), before + ".2");
  EXPECT_EQ(plugging(b), "bench-7.2");
}

}  // namespace
