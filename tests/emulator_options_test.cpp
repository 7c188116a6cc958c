/*
 * Tests the text form that describes emulated devices: semicolons separate devices, and commas
 * separate the settings of one device. ParseEmulatorOptions fills a list of configurations or
 * returns false with a message, and MakeBus chooses a bus from a name that may carry such text.
 */
#include <gtest/gtest.h>

#include "emulator/bus_choice.h"
#include "emulator/emulator_options.h"

using emulator::DeviceConfig;
using emulator::ParseEmulatorOptions;

TEST(EmulatorOptions, ParsesDevicesAndFaults) {
  std::vector<DeviceConfig> devices;
  std::string error;
  ASSERT_TRUE(
      ParseEmulatorOptions("pid=0x24,latency=1,drop=0.02,seed=7,late=@5,late-ms=250,dup=@3-9;pid="
                           "0x31,interfaces=2,unplug=@11+,"
                           "replug-ms=40,noattr;count=2",
                           0x1209, devices, error))
      << error;
  // One device each from the first two parts and two from count=2.
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].vendorId, 0x1209);
  EXPECT_EQ(devices[0].productId, 0x24);
  EXPECT_EQ(devices[0].latencyMs, 1u);
  EXPECT_DOUBLE_EQ(devices[0].drop.rate, 0.02);
  EXPECT_EQ(devices[0].seed, 7u);
  // A single number makes a range of one report, "@3-9" includes both ends, and "@11+" has no
  // upper end.
  EXPECT_EQ(devices[0].late.first, 5);
  EXPECT_EQ(devices[0].late.last, 5);
  EXPECT_EQ(devices[0].lateMs, 250u);
  EXPECT_EQ(devices[0].duplicate.first, 3);
  EXPECT_EQ(devices[0].duplicate.last, 9);
  EXPECT_EQ(devices[1].interfaces, 2);
  EXPECT_EQ(devices[1].unplug.first, 11);
  EXPECT_EQ(devices[1].unplug.last, INT64_MAX);
  EXPECT_EQ(devices[1].replugMs, 40u);
  EXPECT_TRUE(devices[1].attributesFail);
  EXPECT_EQ(devices[2].productId, 0x0023) << "defaults";
  EXPECT_EQ(devices[3].productId, 0x0023);

  // Success replaces the list instead of adding to it: four devices become one default device,
  // then none.
  ASSERT_TRUE(ParseEmulatorOptions("", 0x1209, devices, error));
  EXPECT_EQ(devices.size(), 1u);
  ASSERT_TRUE(ParseEmulatorOptions("none", 0x1209, devices, error));
  EXPECT_TRUE(devices.empty());
}

TEST(EmulatorOptions, RejectsWhatItDoesNotUnderstandAndNamesIt) {
  const char* bad[] = {"pid=0x10000", "drop=1.5", "drop=@x", "colour=red", "count=0",
                       "noattr=1",    "latency=", "pid",     "drop=@9-3"};
  for (const char* text : bad) {
    // Starts with three entries so that a parser which cleared or extended the list before failing
    // would be noticed.
    std::vector<DeviceConfig> devices(3);
    std::string error;
    EXPECT_FALSE(ParseEmulatorOptions(text, 0x1209, devices, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(devices.size(), 3u) << "unchanged on failure: " << text;
  }
  std::string error;
  // The name must match in full or be followed by a colon and options; a longer word with the same
  // beginning is refused.
  EXPECT_FALSE(emulator::MakeBus("emulatedx", 0x1209, error));
  EXPECT_FALSE(emulator::MakeBus("usb", 0x1209, error));
  EXPECT_TRUE(emulator::MakeBus("emulated:pid=0x31", 0x1209, error));
}
