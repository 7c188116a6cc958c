/*
 * Checks how option text turns into a list of device configurations, and how a bus made from such
 * text reports the devices. Semicolons separate entries, commas separate the options within one,
 * and count makes several devices of one entry. The parser fills the caller's list on success; on
 * failure it leaves the list alone and explains itself in the error text. The last test goes
 * through MakeBus, which takes the same options after "emulated:".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "emulator/bus_choice.h"
#include "emulator/emulator_options.h"

using emulator::EmulatorEntry;
using emulator::ParseEmulatorOptions;

TEST(EmulatorOptions, ParsesDevicesAndFaults) {
  std::vector<EmulatorEntry> devices;
  std::string error;
  ASSERT_TRUE(
      ParseEmulatorOptions("pid=0x24,latency=1,drop=0.02,seed=7,late=@5,late-ms=250,dup=@3-9,fill=request;pid="
                           "0x31,interfaces=2,unplug=@11+,"
                           "replug-ms=40,noattr;count=2",
                           0x1209, devices, error))
      << error;
  // Three entries make four devices: one each from the first two and two from count=2.
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].device.vendorId, 0x1209);
  EXPECT_EQ(devices[0].device.productId, 0x24);
  EXPECT_EQ(devices[0].device.latencyMs, 1u);
  EXPECT_DOUBLE_EQ(devices[0].device.drop.rate, 0.02);
  EXPECT_EQ(devices[0].device.seed, 7u);
  // A fault range keeps both ends inclusive: "@5" becomes 5 to 5, "@3-9" becomes 3 to 9, and the
  // open "@11+" ends at INT64_MAX.
  EXPECT_EQ(devices[0].device.late.first, 5);
  EXPECT_EQ(devices[0].device.late.last, 5);
  EXPECT_EQ(devices[0].device.lateMs, 250u);
  EXPECT_EQ(devices[0].device.duplicate.first, 3);
  EXPECT_EQ(devices[0].device.duplicate.last, 9);
  EXPECT_EQ(devices[0].device.fill, emulator::FillKind::kRequest);
  EXPECT_EQ(devices[1].device.fill, emulator::FillKind::kZero) << "the default";
  EXPECT_EQ(devices[1].device.interfaces, 2);
  EXPECT_EQ(devices[1].device.unplug.first, 11);
  EXPECT_EQ(devices[1].device.unplug.last, INT64_MAX);
  EXPECT_EQ(devices[1].device.replugMs, 40u);
  EXPECT_TRUE(devices[1].device.attributesFail);
  EXPECT_EQ(devices[2].device.productId, 0x0023) << "defaults";
  EXPECT_EQ(devices[3].device.productId, 0x0023);

  // Empty text still means one default device; an empty list takes the word "none". The vector
  // holds four devices at this point, so a size of 1 also shows that a parse replaces the list and
  // does not append to it.
  ASSERT_TRUE(ParseEmulatorOptions("", 0x1209, devices, error));
  EXPECT_EQ(devices.size(), 1u);
  ASSERT_TRUE(ParseEmulatorOptions("none", 0x1209, devices, error));
  EXPECT_TRUE(devices.empty());
}

TEST(EmulatorOptions, RejectsWhatItDoesNotUnderstandAndNamesIt) {
  // Each text breaks one rule, among them an ID one past 16 bits, a rate above 1, a value given to
  // a plain flag, a key without its value and a range that runs backwards.
  const char* bad[] = {"pid=0x10000", "drop=1.5", "drop=@x", "colour=red", "count=0",
                       "noattr=1",    "latency=", "pid",     "drop=@9-3", "fill=ones"};
  for (const char* text : bad) {
    // Starting with three entries makes a cleared or partly filled list show up as a changed size.
    std::vector<EmulatorEntry> devices(3);
    std::string error;
    EXPECT_FALSE(ParseEmulatorOptions(text, 0x1209, devices, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(devices.size(), 3u) << "unchanged on failure: " << text;
  }
  std::string error;
  // The kind must match in full: a longer word that merely starts with "emulated" is refused.
  EXPECT_FALSE(emulator::MakeBus("emulatedx", 0x1209, error));
  EXPECT_FALSE(emulator::MakeBus("usb", 0x1209, error));
  EXPECT_TRUE(emulator::MakeBus("emulated:pid=0x31", 0x1209, error));
}

TEST(EmulatorOptions, IdentityReceivedPathAndLimits) {
  std::vector<EmulatorEntry> devices;
  std::string error;
  ASSERT_TRUE(ParseEmulatorOptions(
      "serial=A1,name=Bench unit,location=usb-3-1,received=/tmp/r;count=2,serial=B,location=L;"
      "serial=",
      0x1209, devices, error))
      << error;
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].device.serial, "A1");
  EXPECT_EQ(devices[0].device.productName, "Bench unit");
  EXPECT_EQ(devices[0].device.location, "usb-3-1");
  EXPECT_EQ(devices[0].device.receivedPath, "/tmp/r");
  EXPECT_EQ(devices[1].device.serial, "B-1") << "devices made alike stay apart";
  EXPECT_EQ(devices[2].device.serial, "B-2");
  EXPECT_EQ(devices[2].device.location, "L-2");
  EXPECT_FALSE(devices[1].device.productName.has_value()) << "the default";
  // An empty serial that was asked for is kept apart from one not given, which gets a default such
  // as EMU0001 in the test below.
  EXPECT_EQ(devices[3].device.serial, "") << "explicitly empty";

  const std::string tooLong = "serial=" + std::string(127, 'x');
  std::string many;
  // Five entries of 60 make 300 devices. Each count is acceptable alone, so it is the total that
  // gets refused.
  for (int i = 0; i < 5; ++i) many += "count=60;";
  // The many-entries text has to stay last: the check after the loop reads the error left by the
  // final pass.
  for (const std::string& text : {tooLong, std::string("serial=a\tb"), std::string("received="),
                                  std::string("count=257"), std::string("interfaces=17"), many}) {
    std::vector<EmulatorEntry> unchanged(1);
    EXPECT_FALSE(ParseEmulatorOptions(text, 0x1209, unchanged, error)) << text;
    EXPECT_EQ(unchanged.size(), 1u);
  }
  EXPECT_NE(error.find("at most 256"), std::string::npos) << error;
  // Exactly 256 is accepted, which pins the limit from both sides together with count=257 above.
  EXPECT_TRUE(ParseEmulatorOptions("count=256", 0x1209, devices, error)) << error;
}

TEST(EmulatorOptions, DevicesGiveTheirIdentityAndWriteWhatTheyReceived) {
  std::string error;
  namespace fs = std::filesystem;
  // The random suffix keeps runs at the same time from sharing a directory.
  const fs::path dir =
      fs::temp_directory_path() / ("tarnix-received-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string path = (dir / "image").string();
  {
    // The bus lives only in this block, so it is released before the files are looked for.
    auto bus =
        emulator::MakeBus("emulated:interfaces=2,received=" + path + ";serial=Z", 0x1209, error);
    ASSERT_TRUE(bus) << error;
    std::vector<std::u16string> paths;
    bus->ListInterfaces(paths);  // what the list holds tells
    // Two interfaces of the first device plus one of the second. Index 1 is therefore the first
    // device's input1, and index 2 the second device's input0.
    ASSERT_EQ(paths.size(), 3u);
    platform::HidIds ids;
    platform::HidIdentity identity;
    ASSERT_TRUE(bus->QueryDevice(paths[1], ids, identity));
    EXPECT_EQ(identity.serial, u"EMU0001");
    EXPECT_EQ(identity.productName, u"Tarnix emulated device");
    EXPECT_EQ(identity.location, u"emu-1/input1");
    ASSERT_TRUE(bus->QueryDevice(paths[2], ids, identity));
    EXPECT_EQ(identity.serial, u"Z");
    EXPECT_EQ(identity.location, u"emu-2/input0");
  }
  // No header reached the device: nothing is written.
  EXPECT_FALSE(fs::exists(path + ".1"));
  EXPECT_FALSE(fs::exists(path + ".2"));
  fs::remove_all(dir);
}
