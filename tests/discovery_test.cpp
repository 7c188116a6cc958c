/*
 * Tests how devices are found on the emulated bus and turned into table records. Each test puts
 * devices on the fixture's bus, walks it with EnumerateHidDevices against a small catalogue, and
 * compares the records in `found_` with the devices it added. The path helpers, which cut an
 * instance ID or a physical location out of a string, are tested on plain text without a bus.
 * Other tests cover the full table, a list taken before the records are made, and walks that fail
 * at the start or partway.
 */
#include <gtest/gtest.h>

#include "devices/enumerate.h"
#include "emulated_fixture.h"

namespace {

struct IdCase {
  const char16_t* path;
  const char16_t* id;
};

// The ID is what follows the first ampersand of that piece, up to the next one, and at most seven
// characters: "7&2f3a1b9c&0&0000" gives "2f3a1b9". With fewer than two hashes, or no ampersand in
// the piece, it is "0"; an ampersand followed by nothing gives an empty ID.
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
  // The base SetUp makes a fresh bus the active one, which the walks in these tests depend on.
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
    // The mark shows which catalogue entry a found record was copied from.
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
  // Now the product matches but the vendor does not; an entry must match on both.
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
  // One device with two interfaces gives two records, each with its own path.
  ASSERT_EQ(found_.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto& d = found_.DescriptorAt(i);
    EXPECT_EQ(d.productId, 0x0024);
    // The mark is 2 from the first entry for this product, not 3 from the duplicate.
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
  // The unreadable device is added first, so if it took up a slot, every later record would be out
  // of step with `devices`.
  auto broken = Config(0x0023);
  broken.attributesFail = true;
  AddDevice(broken);
  std::vector<std::shared_ptr<emulator::EmulatedDevice>> devices;
  for (int i = 0; i < 51; ++i) devices.push_back(AddDevice(Config(0x0023)));
  EnumerateHidDevices(found_, catalogue_);
  // Of 51 readable devices the first 50 are kept, in bus order, and the last is left out.
  ASSERT_EQ(found_.Count(), 50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(std::u16string(found_.DescriptorAt(i).devicePath), devices[i]->PathOf(0));
  }
}

TEST(DeviceLocation, OnlyANumberedInputPartIsCut) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"usb-0000:00:14.0-1/input0", u"usb-0000:00:14.0-1"},
      {u"usb-0000:00:14.0-1/input12", u"usb-0000:00:14.0-1"},
      {u"usb-0000:00:14.0-1/input", u"usb-0000:00:14.0-1/input"},
      {u"usb-0000:00:14.0-1/inputx", u"usb-0000:00:14.0-1/inputx"},
      {u"usb-0000:00:14.0-1", u"usb-0000:00:14.0-1"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceLocationOf(c.in), c.out);
}

// Interfaces belong together when location and IDs both agree. Groups come in order of first
// appearance and hold indexes into the input list, so items 0 and 2 form the first group.
TEST(DeviceLocation, InterfacesOfOneDeviceAreGrouped) {
  auto item = [](const char16_t* location, uint16_t pid = 0x23) {
    FoundInterface f;
    f.vendorId = 0x1209;
    f.productId = pid;
    f.identity.location = location;
    return f;
  };
  const std::vector<FoundInterface> interfaces = {
      item(u"usb-1-1/input0"),
      item(u"usb-1-2/input0"),
      item(u"usb-1-1/input1"),
      item(u""),
      item(u""),
      item(u"usb-1-1/input2", 0x24),
  };
  const auto devices = GroupPhysicalDevices(interfaces);
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[0].location, u"usb-1-1");
  EXPECT_EQ(devices[0].interfaces, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(devices[1].interfaces, (std::vector<size_t>{1}));
  EXPECT_EQ(devices[2].interfaces, (std::vector<size_t>{3})) << "no location: a device alone";
  EXPECT_EQ(devices[3].interfaces, (std::vector<size_t>{4}));
  EXPECT_EQ(devices[4].interfaces, (std::vector<size_t>{5})) << "other IDs: another device";
}

TEST_F(DiscoveryTest, EveryPresentInterfaceIsListedBeyondTheTable) {
  for (int i = 0; i < 53; ++i) AddDevice(Config(0x0023));
  const auto interfaces = ListSupportedInterfaces(catalogue_);
  EXPECT_EQ(interfaces.size(), 53u);
  std::vector<platform::HidIdentity> identities;
  EnumerateHidDevices(found_, catalogue_, &identities);
  EXPECT_EQ(found_.Count(), 50);
  EXPECT_EQ(identities.size(), 50u) << "identities beside the records, at the same index";
  // Index 49 is the last record that fits; its serial must be that of the same position in the
  // full list.
  EXPECT_EQ(identities[49].serial, interfaces[49].identity.serial);
}

// The records made from a list taken earlier are the ones a walk makes; an
// entry of the list that no catalogue entry matches is passed over.
TEST_F(DiscoveryTest, RecordsFromAListTakenEarlierAreThoseOfAWalk) {
  auto config = Config(0x0024);
  config.interfaces = 2;
  AddDevice(config);
  AddDevice(Config(0x0023));
  std::vector<FoundInterface> listed = ListSupportedInterfaces(catalogue_);
  ASSERT_EQ(listed.size(), 3u);
  FoundInterface stranger = listed[0];
  stranger.productId = 0x0031;
  // Placed between two matching entries, so that passing it over must not shift the records or
  // identities that follow.
  listed.insert(listed.begin() + 1, stranger);

  std::vector<platform::HidIdentity> walkedIds, adoptedIds;
  EnumerateHidDevices(found_, catalogue_, &walkedIds);
  DeviceTable adopted;
  AppendFoundRecords(adopted, catalogue_, listed, &adoptedIds);
  ASSERT_EQ(adopted.Count(), found_.Count());
  ASSERT_EQ(adoptedIds.size(), walkedIds.size());
  for (int i = 0; i < found_.Count(); ++i) {
    const DeviceDescriptor& a = adopted.DescriptorAt(i);
    const DeviceDescriptor& w = found_.DescriptorAt(i);
    EXPECT_EQ(std::u16string(a.devicePath), std::u16string(w.devicePath));
    EXPECT_EQ(std::u16string(a.instanceId), std::u16string(w.instanceId));
    EXPECT_EQ(a.productId, w.productId);
    EXPECT_EQ(a.extra[0], w.extra[0]) << "the catalogue entry's own bytes";
    EXPECT_EQ(adoptedIds[i].location, walkedIds[i].location);
  }
}

TEST_F(DiscoveryTest, AnInterfaceListThatCannotBeHadAppendsNothing) {
  AddDevice();
  // A device is present, so the empty table comes from the failed list and not from an empty bus.
  bus_->FailNextList();
  EnumerateHidDevices(found_, catalogue_);
  EXPECT_EQ(found_.Count(), 0);
}

TEST_F(DiscoveryTest, AWalkThatRunsOutOfMemoryKeepsWhatItFoundBefore) {
  auto first = AddDevice();
  AddDevice();
  AddDevice();
  // The walk fails after one interface, so of three devices only the first is recorded, and the
  // call still returns normally.
  bus_->RunOutOfMemoryInNextList(1);
  EnumerateHidDevices(found_, catalogue_);
  ASSERT_EQ(found_.Count(), 1);
  EXPECT_EQ(std::u16string(found_.DescriptorAt(0).devicePath), first->PathOf(0));
}

}  // namespace
