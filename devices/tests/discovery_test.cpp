/*
 * Tests the walk that matches the HID interfaces on the bus against a catalogue of supported IDs
 * and turns matches into table records, with identity texts beside them. The fixture's catalogue
 * holds two products, and each entry carries a mark that shows up in the records made from it.
 * Pure text and grouping helpers are tested with tables of cases. The rest checks the limits of a
 * walk: a full table, a stop request, a failed query, a failed list and memory running out
 * halfway.
 */
#include <gtest/gtest.h>

#include "devices/enumerate.h"
#include "emulated_fixture.h"

namespace {

struct IdCase {
  const char16_t* path;
  const char16_t* id;
};

// The ID is what follows the first '&' of that piece, cut to seven characters: 7&2f3a1b9c&0&0000
// gives 2f3a1b9. A path with fewer than two hashes, or a piece with no '&', gives "0", whereas an
// '&' with nothing after it gives an empty ID.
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
  // Product 0x0031 is left out on purpose: tests use it as a device of the right vendor that the
  // catalogue does not know.
  void SetUp() override {
    EmulatedBusTest::SetUp();
    catalogue_.AddDescriptor(Entry(0x0023, 1));
    catalogue_.AddDescriptor(Entry(0x0024, 2));
  }
  // The mark goes into the extra block, which discovery copies from the catalogue entry, so a
  // found record tells which entry it was made from.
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
  // The opposite case: the product is in the catalogue but the vendor is not, so both IDs have to
  // match.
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
  // Each interface gets a record of its own, so one device with two interfaces makes two.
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
  // This device comes first on the bus. Had it taken a slot, each later record would sit one place
  // off from devices[i] below.
  broken.attributesFail = true;
  AddDevice(broken);
  std::vector<std::shared_ptr<emulator::EmulatedDevice>> devices;
  // One more working device than the table has slots; the last is left out and the first 50 keep
  // their order.
  for (int i = 0; i < 51; ++i) devices.push_back(AddDevice(Config(0x0023)));
  EnumerateHidDevices(found_, catalogue_);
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
  // The part is cut only when digits follow "/input"; with nothing or a letter after it the text
  // stays whole.
  for (const auto& c : cases) EXPECT_EQ(DeviceLocationOf(c.in), c.out);
}

// Interfaces of one device share IDs, serial number and device location;
// anything else is another device, or a batch would count one device done
// for another it never wrote.
TEST(DeviceLocation, InterfacesOfOneDeviceAreGrouped) {
  auto item = [](const char16_t* location, const char16_t* serial = u"S", uint16_t pid = 0x23,
                 uint16_t vid = 0x1209) {
    FoundInterface f;
    f.vendorId = vid;
    f.productId = pid;
    f.identity.serial = serial;
    f.identity.location = location;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<FoundInterface> interfaces;
    // The expected groups hold indices into the interfaces above. Groups come in the order of
    // their first interface, so {0, 2} stands before {1}.
    std::vector<std::vector<size_t>> devices;
  } cases[] = {
      {"interfaces of one device, another device between them",
       {item(u"usb-1-1/input0"), item(u"usb-1-2/input0"), item(u"usb-1-1/input1")},
       {{0, 2}, {1}}},
      {"no location: each interface a device of its own", {item(u""), item(u"")}, {{0}, {1}}},
      {"another product ID",
       {item(u"usb-1-1/input0"), item(u"usb-1-1/input2", u"S", 0x24)},
       {{0}, {1}}},
      {"another vendor ID",
       {item(u"usb-1-1/input0"), item(u"usb-1-1/input1", u"S", 0x23, 0x1)},
       {{0}, {1}}},
      {"one location, two serial numbers",
       {item(u"X/input0", u"A"), item(u"X/input0", u"B"), item(u"X/input1", u"A")},
       {{0, 2}, {1}}},
      {"a serial number against none",
       {item(u"X/input0", u"A"), item(u"X/input1", u"")},
       {{0}, {1}}},
      {"an address without /inputN shared by devices of other serials",
       {item(u"00:1a:7d:da:71:13", u"aa:bb"), item(u"00:1a:7d:da:71:13", u"cc:dd"),
        item(u"00:1a:7d:da:71:13", u"aa:bb")},
       {{0, 2}, {1}}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<size_t>> got;
    for (const PhysicalDevice& d : GroupPhysicalDevices(c.interfaces)) got.push_back(d.interfaces);
    EXPECT_EQ(got, c.devices) << c.what;
  }
  // The group's location is the one with the input part cut, not the text of its first interface.
  EXPECT_EQ(GroupPhysicalDevices({item(u"usb-1-1/input3")}).front().location, u"usb-1-1");
}

// Whatever a device calls itself reaches terminals and windows only through
// discovery, which leaves nothing that could steer a terminal.
TEST_F(DiscoveryTest, IdentityTextsLeaveTheWalkPrintable) {
  auto config = Config(0x0023);
  // Neither byte is valid UTF-8 here, so each becomes its own U+FFFD, and the rest of the would-be
  // escape sequence stays as harmless letters.
  config.productName = "\xC0\x9B[31mred";  // an overlong ESC
  // The literal is in pieces because a hex escape takes in all hex digits that follow it: the 2
  // and the A would otherwise become part of the escapes before them.
  config.serial =
      "\xC2\x9B"
      "2J\x7F"
      "A";                                // a C1 CSI and DEL
  config.location = "usb-1\xE2\x80\x8B";  // a zero-width space stays
  AddDevice(config);
  const auto interfaces = ListSupportedInterfaces(catalogue_);
  ASSERT_EQ(interfaces.size(), 1u);
  const platform::HidIdentity& id = interfaces[0].identity;
  EXPECT_EQ(id.productName, u"\uFFFD\uFFFD[31mred");
  // The bytes C2 9B are well-formed UTF-8 for U+009B, so this control character is removed, not
  // replaced, and DEL goes the same way.
  EXPECT_EQ(id.serial, u"2JA");
  EXPECT_EQ(id.location, u"usb-1\u200B/input0");
}

TEST_F(DiscoveryTest, AWalkEndsEarlyWhenAskedToStop) {
  for (int i = 0; i < 3; ++i) AddDevice();
  std::atomic<bool> stop{false};
  EXPECT_EQ(ListSupportedInterfaces(catalogue_, &stop).size(), 3u);
  // The flag is set before the walk begins, so not even the first device is listed.
  stop = true;
  EXPECT_TRUE(ListSupportedInterfaces(catalogue_, &stop).empty());
}

TEST_F(DiscoveryTest, EveryPresentInterfaceIsListedBeyondTheTable) {
  // The list has no upper limit, unlike the table: all 53 are listed, but only 50 get a record and
  // an identity.
  for (int i = 0; i < 53; ++i) AddDevice(Config(0x0023));
  const auto interfaces = ListSupportedInterfaces(catalogue_);
  EXPECT_EQ(interfaces.size(), 53u);
  std::vector<platform::HidIdentity> identities;
  EnumerateHidDevices(found_, catalogue_, &identities);
  EXPECT_EQ(found_.Count(), 50);
  EXPECT_EQ(identities.size(), 50u) << "identities beside the records, at the same index";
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
  // Placed between entries that do match. If the stranger left a gap or an identity behind, the
  // records and identities after it would no longer line up with those of the walk.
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
    // The mark shows that the record was copied from the matching entry: 1 for product 0x0023, 2
    // for 0x0024.
    EXPECT_EQ(a.extra[0], w.extra[0]) << "the catalogue entry's own bytes";
    EXPECT_EQ(adoptedIds[i].location, walkedIds[i].location);
  }
}

TEST_F(DiscoveryTest, AnInterfaceListThatCannotBeHadAppendsNothing) {
  AddDevice();
  // A device is present, so the empty table can only come from the failed list.
  bus_->FailNextList();
  EnumerateHidDevices(found_, catalogue_);
  EXPECT_EQ(found_.Count(), 0);
}

TEST_F(DiscoveryTest, AWalkThatRunsOutOfMemoryKeepsWhatItFoundBefore) {
  auto first = AddDevice();
  AddDevice();
  AddDevice();
  // The walk gets as far as the first interface and then runs out. The call must still return
  // normally, with the record it had already made left in the table.
  bus_->RunOutOfMemoryInNextList(1);
  EnumerateHidDevices(found_, catalogue_);
  ASSERT_EQ(found_.Count(), 1);
  EXPECT_EQ(std::u16string(found_.DescriptorAt(0).devicePath), first->PathOf(0));
}

}  // namespace
