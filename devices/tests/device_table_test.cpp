/*
 * Checks the device record, the table that holds up to 50 of them, and the catalogue a manager
 * builds, all without a device. Two states that are easily confused are kept apart: a blank record
 * is a newly constructed one, whose extra block is 0xFF, while a zeroed record has 0 there too.
 */
#include <gtest/gtest.h>

#include "devices/device_manager.h"
#include "devices/family.h"

namespace {

bool IsBlank(const DeviceDescriptor& d) {
  // A plain memory comparison will do because the record has no padding: its size is the sum of
  // its members.
  DeviceDescriptor fresh;
  return std::memcmp(&d, &fresh, sizeof d) == 0;
}

bool IsZero(const DeviceDescriptor& d) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&d);
  for (size_t i = 0; i < sizeof d; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

DeviceDescriptor Record(uint16_t pid) {
  DeviceDescriptor d;
  d.vendorId = 0x1209;
  d.productId = pid;
  d.protocolKind = kProtocolMQ84;
  d.name[0] = u'N';
  // Neither 0xFF nor 0, so a copy that left out the extra block would be noticed.
  d.extra[17] = 0x42;
  return d;
}

TEST(DeviceDescriptor, ANewRecordIsZeroButItsExtraBlock) {
  DeviceDescriptor d;
  EXPECT_EQ(d.vendorId | d.productId | d.protocolKind, 0);
  EXPECT_EQ(d.name[0] | d.devicePath[0] | d.instanceId[0], 0);
  for (uint8_t b : d.extra) ASSERT_EQ(b, 0xFF);
  d.Zero();
  EXPECT_TRUE(IsZero(d));
}

TEST(DeviceTable, AddLookUpAndTheBlankRecord) {
  DeviceTable table;
  EXPECT_EQ(table.Count(), 0);
  EXPECT_TRUE(IsBlank(table.DescriptorAt(0)));
  const DeviceDescriptor first = Record(1);
  EXPECT_EQ(table.AddDescriptor(first), 0);
  EXPECT_EQ(std::memcmp(&table.DescriptorAt(0), &first, sizeof(DeviceDescriptor)), 0)
      << "every member is copied, extra included";
  // Slot 0 is taken already, so this fills slots 1 to 48 and the next add takes slot 49, the last.
  for (int i = 1; i < 49; ++i) ASSERT_EQ(table.AddDescriptor(Record(static_cast<uint16_t>(i))), i);
  EXPECT_EQ(table.AddDescriptor(Record(49)), 49);
  EXPECT_EQ(table.Count(), 50);
  EXPECT_EQ(table.AddDescriptor(Record(50)), -1);
  EXPECT_EQ(table.Count(), 50);
  for (int index : {-1, 50, 51, 1000}) EXPECT_TRUE(IsBlank(table.DescriptorAt(index))) << index;
  EXPECT_EQ(table.DescriptorAt(49).productId, 49);

  // The address is taken before clearing, because afterwards DescriptorAt(0) is out of range and
  // gives the blank record instead of the slot.
  const DeviceDescriptor* slot0 = &table.DescriptorAt(0);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_TRUE(IsBlank(table.DescriptorAt(0)));
  EXPECT_TRUE(IsZero(*slot0)) << "cleared slots are zeroed, extra too";
}

TEST(Catalogue, BuildingTwiceLeavesTheThreeSupportedDevices) {
  DeviceManager manager;
  EXPECT_EQ(manager.CurrentProtocol(), nullptr);
  EXPECT_TRUE(IsZero(manager.Current()));
  EXPECT_EQ(manager.Catalogue().Count(), 0);
  EXPECT_TRUE(IsBlank(manager.Catalogue().DescriptorAt(0)));
  EXPECT_TRUE(manager.BuildCatalogue());
  // The second build must replace the first; appending would give 6 entries.
  EXPECT_TRUE(manager.BuildCatalogue());
  ASSERT_EQ(manager.Catalogue().Count(), 3);
  const uint16_t pids[] = {0x0023, 0x0024, 0x0031};
  for (int i = 0; i < 3; ++i) {
    const auto& d = manager.Catalogue().DescriptorAt(i);
    EXPECT_EQ(d.vendorId, devices::kFamilyVendorId);
    EXPECT_EQ(d.productId, pids[i]);
    EXPECT_EQ(d.protocolKind, 11);
    EXPECT_EQ(d.name[0] | d.devicePath[0] | d.instanceId[0], 0);
    for (uint8_t b : d.extra) ASSERT_EQ(b, 0xFF);
  }
}

}  // namespace
