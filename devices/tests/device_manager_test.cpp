/*
 * Drives a DeviceManager against devices on an emulated bus and checks which connection and which
 * current record remain after discovering, opening and closing. The catalogue has to be built
 * before discovery, which fills the found table from the bus; opening then takes an index into
 * that table. An index equal to the table's count picks the blank record and so ends with no
 * connection. Several tests unplug a device between discovery and opening, so that a found record
 * names something no longer there.
 */
#include <gtest/gtest.h>

#include "devices/device_manager.h"
#include "emulated_fixture.h"

class DeviceManagerTestAccess {
 public:
  // Hands out the manager's own table, not a copy, so a test can put in records that discovery
  // would not make and then open them by index.
  static DeviceTable& Found(DeviceManager& m) { return m.m_found; }
};

namespace {

class DeviceManagerTest : public EmulatedBusTest {
 protected:
  void Discover() {
    manager_.BuildCatalogue();
    manager_.Discover();
  }
  // Looks at each byte and not at single fields. A freshly constructed record does not pass, since
  // its extra block is 0xFF; the current record must really have been zeroed.
  bool CurrentIsZero() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&manager_.Current());
    for (size_t i = 0; i < sizeof(DeviceDescriptor); ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }
  DeviceManager manager_;
};

TEST_F(DeviceManagerTest, NothingFoundOpensNothingAndClosesAnOpenConnection) {
  auto device = AddDevice();
  Discover();
  manager_.OpenConnection(0);
  ASSERT_NE(manager_.CurrentProtocol(), nullptr);
  EXPECT_TRUE(manager_.CurrentProtocol()->ReaderRunning());
  EXPECT_EQ(std::u16string(manager_.Current().devicePath), device->PathOf(0));

  device->Unplug();
  // Discovering again starts the table afresh instead of appending to it, so the count falls from
  // 1 to 0.
  EXPECT_EQ(manager_.Discover(), 0);
  EXPECT_NE(manager_.CurrentProtocol(), nullptr) << "discovery leaves the connection alone";
  manager_.OpenConnection(0);  // index 0 == count 0: the blank record
  EXPECT_EQ(manager_.CurrentProtocol(), nullptr);
  EXPECT_TRUE(CurrentIsZero());
}

TEST_F(DeviceManagerTest, AnIndexBeyondTheCountKeepsTheConnection) {
  AddDevice();
  Discover();
  manager_.OpenConnection(0);
  CProtocol* open = manager_.CurrentProtocol();
  ASSERT_NE(open, nullptr);
  // With one device found this asks for index 2. Index 1 would equal the count, pick the blank
  // record and close the connection.
  manager_.OpenConnection(manager_.Found().Count() + 1);
  manager_.OpenConnection(-1);
  EXPECT_EQ(manager_.CurrentProtocol(), open);
}

TEST_F(DeviceManagerTest, ReopeningAnotherDeviceClosesTheOldConnectionFirst) {
  auto first = AddDevice(Config(0x0023));
  auto second = AddDevice(Config(0x0031));
  Discover();
  ASSERT_EQ(manager_.Found().Count(), 2);
  manager_.OpenConnection(0);
  ASSERT_NE(manager_.CurrentProtocol(), nullptr);
  EXPECT_EQ(first->OpenReaders(), 1);
  manager_.OpenConnection(1);
  ASSERT_NE(manager_.CurrentProtocol(), nullptr);
  EXPECT_EQ(manager_.CurrentProtocol()->productId(), 0x0031);
  EXPECT_EQ(manager_.Current().productId, 0x0031);
  EXPECT_EQ(first->OpenReaders(), 0) << "the old connection was closed";
  EXPECT_EQ(second->OpenReaders(), 1);
  manager_.CloseConnection();
  EXPECT_EQ(second->OpenReaders(), 0);
  // Closing with nothing open is allowed and leaves the same state: no protocol and a zeroed
  // record.
  manager_.CloseConnection();
  EXPECT_EQ(manager_.CurrentProtocol(), nullptr);
  EXPECT_TRUE(CurrentIsZero());
}

TEST_F(DeviceManagerTest, FailuresToOpenEndWithNoConnection) {
  // A record of another kind, a record without IDs, and a device that
  // vanishes between discovery and opening.
  auto present = AddDevice();
  Discover();
  // The device is open when the first bad record is tried, so the first pass of the loop also
  // shows that a failed open has closed the old connection: the reader count must be back at 0.
  manager_.OpenConnection(0);
  EXPECT_NE(manager_.CurrentProtocol(), nullptr);
  DeviceTable& found = DeviceManagerTestAccess::Found(manager_);
  DeviceDescriptor otherKind = found.DescriptorAt(0);
  // The catalogue's own entries have kind 11.
  otherKind.protocolKind = 12;
  DeviceDescriptor noProduct = found.DescriptorAt(0);
  noProduct.productId = 0;
  // The two copies must be made before this: DescriptorAt refers to a slot of the table, and
  // clearing zeroes the slots.
  found.Clear();
  found.AddDescriptor(otherKind);
  found.AddDescriptor(noProduct);
  for (int index : {0, 1}) {
    manager_.OpenConnection(index);
    EXPECT_EQ(manager_.CurrentProtocol(), nullptr) << index;
    EXPECT_TRUE(CurrentIsZero()) << index;
    EXPECT_EQ(present->OpenReaders(), 0) << index;
  }

  auto device = bus_->Devices().front();
  manager_.CloseConnection();
  // Replaces the two altered records with what is on the bus, so index 0 names the real device
  // once more before it is unplugged.
  manager_.Discover();
  device->Unplug();
  manager_.OpenConnection(0);
  EXPECT_EQ(manager_.CurrentProtocol(), nullptr);
  EXPECT_TRUE(CurrentIsZero());
}

TEST_F(DeviceManagerTest, TheLastOpenFailureIsKeptFromTheChannel) {
  struct Case {
    uint32_t openError;
    uint32_t systemCode;
  } cases[] = {{5, 5}, {31, 31}};
  for (const auto& c : cases) {
    auto config = Config();
    config.openError = c.openError;
    auto device = AddDevice(config);
    manager_.BuildCatalogue();
    manager_.Discover();
    // The device just added is the last one found. The device of the pass before was unplugged at
    // its end, so it takes no slot here.
    manager_.OpenConnection(manager_.Found().Count() - 1);
    EXPECT_EQ(manager_.CurrentProtocol(), nullptr);
    ASSERT_TRUE(manager_.LastOpenFailure().has_value());
    EXPECT_EQ(manager_.LastOpenFailure()->step, DeviceManager::OpenFailure::Step::kConnect);
    EXPECT_EQ(manager_.LastOpenFailure()->systemCode, c.systemCode);
    EXPECT_FALSE(manager_.LastOpenFailure()->channelText.empty());
    EXPECT_EQ(device->Record().openAttempts, 1u) << "one open, never a second look";
    device->Unplug();
  }
  // A device that opens clears the record; the blank record opens nothing
  // and has no failure.
  AddDevice();
  manager_.Discover();
  manager_.OpenConnection(0);
  ASSERT_NE(manager_.CurrentProtocol(), nullptr);
  EXPECT_FALSE(manager_.LastOpenFailure().has_value());
  manager_.OpenConnection(manager_.Found().Count());
  EXPECT_FALSE(manager_.LastOpenFailure().has_value());
}

TEST_F(DeviceManagerTest, IdentityTravelsBesideTheFoundRecords) {
  auto config = Config();
  config.serial = "SN-7";
  config.productName = "Bench";
  config.location = "usb-2-4";
  config.interfaces = 2;
  AddDevice(config);
  Discover();
  ASSERT_EQ(manager_.Found().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto identity = manager_.FoundIdentity(i);
    EXPECT_EQ(identity.serial, u"SN-7");
    EXPECT_EQ(identity.productName, u"Bench");
    // The configuration gives one location for the device; the part that tells its interfaces
    // apart is added for each of them.
    EXPECT_EQ(identity.location, i == 0 ? u"usb-2-4/input0" : u"usb-2-4/input1");
  }
  EXPECT_TRUE(manager_.FoundIdentity(2).serial.empty()) << "beyond the count";
  // The members add up to 128 + 6 + 520 + 64 + 256 = 974 bytes, so a new field or any padding
  // stops the build.
  static_assert(sizeof(DeviceDescriptor) == 64 * 2 + 2 * 3 + 260 * 2 + 32 * 2 + 256,
                "the record itself does not change");
}

TEST_F(DeviceManagerTest, DestroyingTheManagerClosesAConnectionStillOpen) {
  // Under AddressSanitizer a leaked protocol object or reader would show.
  AddDevice();
  // Made on the heap so that the destructor runs inside the test, with no CloseConnection before
  // it.
  auto manager = std::make_unique<DeviceManager>();
  manager->BuildCatalogue();
  manager->Discover();
  manager->OpenConnection(0);
  ASSERT_NE(manager->CurrentProtocol(), nullptr);
  manager.reset();
}

}  // namespace
