#include <gtest/gtest.h>

#include "devices/enumerate.h"
#include "emulated_fixture.h"

namespace {

struct IdCase {
  const char16_t* path;
  const char16_t* id;
};

TEST(InstanceId, CutFromThePieceBetweenTheLastTwoHashes) {
  const IdCase cases[] = {
      {u"/dev/hidraw0", u"0"},
      {u"abc#def", u"0"},
      {u"a#vid_1&pid_2#noamp#{guid}", u"0"},
      {u"\\\\?\\hid#vid_1209&pid_0023#7&2f3a1b9c&0&0000#{4d1e55b2}", u"2f3a1b9"},
      {u"x#7&ab#{g}", u"ab"},
      {u"x#7&#{g}", u""},
      {u"x#7&abcdefghij#", u"abcdefg"},
      {u"", u"0"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstanceIdFromPath(c.path), c.id);
}

class DiscoveryTest : public EmulatedBusTest {
 protected:
  void SetUp() override {
    EmulatedBusTest::SetUp();
    catalogue_.AddDescriptor(Entry(0x0023, 1));
    catalogue_.AddDescriptor(Entry(0x0024, 2));
  }
  static DeviceDescriptor Entry(uint16_t pid, uint8_t mark) {
    DeviceDescriptor d;
    d.vendorId = devices::kFamilyVendorId;
    d.productId = pid;
    d.protocolKind = kProtocolMQ84;
    d.extra[0] = mark;
    return d;
  }
  DeviceTable catalogue_;
  DeviceTable found_;
};

TEST_F(DiscoveryTest, NothingPresentOrNothingMatching) {
  EnumerateHidDevices(found_, catalogue_);
  EXPECT_EQ(found_.Count(), 0);
  AddDevice(Config(0x0031));  // vendor matches, product does not
  auto other = Config(0x0023);
  other.vendorId = static_cast<uint16_t>(devices::kFamilyVendorId + 1);
  AddDevice(other);
  EnumerateHidDevices(found_, catalogue_);
  EXPECT_EQ(found_.Count(), 0);
}

TEST_F(DiscoveryTest, FoundRecordsCarryTheCatalogueEntryPathAndInstanceId) {
  auto config = Config(0x0024);
  config.interfaces = 2;
  auto device = AddDevice(config);
  catalogue_.AddDescriptor(Entry(0x0024, 3));  // a duplicate entry: the first one wins
  EnumerateHidDevices(found_, catalogue_);
  ASSERT_EQ(found_.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto& d = found_.DescriptorAt(i);
    EXPECT_EQ(d.productId, 0x0024);
    EXPECT_EQ(d.extra[0], 2);
    EXPECT_EQ(std::u16string(d.devicePath), device->PathOf(i));
    EXPECT_EQ(std::u16string(d.instanceId), InstanceIdFromPath(device->PathOf(i)));
  }
  EXPECT_NE(std::u16string(found_.DescriptorAt(0).devicePath),
            std::u16string(found_.DescriptorAt(1).devicePath));
  EnumerateHidDevices(found_, catalogue_);
  EXPECT_EQ(found_.Count(), 4) << "discovery appends; clearing is the caller's";
}

TEST_F(DiscoveryTest, SkipsFailedQueriesAndFillsAtMostFiftyRecords) {
  auto broken = Config(0x0023);
  broken.attributesFail = true;
  AddDevice(broken);
  std::vector<std::shared_ptr<emulator::EmulatedDevice>> devices;
  for (int i = 0; i < 51; ++i) devices.push_back(AddDevice(Config(0x0023)));
  EnumerateHidDevices(found_, catalogue_);
  ASSERT_EQ(found_.Count(), 50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(std::u16string(found_.DescriptorAt(i).devicePath), devices[i]->PathOf(0));
  }
}

TEST_F(DiscoveryTest, AnInterfaceListThatCannotBeHadAppendsNothing) {
  AddDevice();
  bus_->FailNextList();
  EnumerateHidDevices(found_, catalogue_);
  EXPECT_EQ(found_.Count(), 0);
}

TEST_F(DiscoveryTest, AWalkThatRunsOutOfMemoryKeepsWhatItFoundBefore) {
  auto first = AddDevice();
  AddDevice();
  AddDevice();
  bus_->RunOutOfMemoryInNextList(1);
  EnumerateHidDevices(found_, catalogue_);
  ASSERT_EQ(found_.Count(), 1);
  EXPECT_EQ(std::u16string(found_.DescriptorAt(0).devicePath), first->PathOf(0));
}

}  // namespace
