// One plugging of a HID device on Linux, against a small tree shaped like
// sysfs: the HID device the node's "device" link names, with the boot's ID.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/hid_plugging.h"
#include "platform/linux/hidraw_bus.h"

namespace fs = std::filesystem;
using platform::linux_hid::BootId;
using platform::linux_hid::PluggingOfNode;

namespace {

// Gives each test a fresh temporary tree under root_, removed afterwards, so links made by one
// test cannot reach another.
class PluggingTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/tarnix-plugging-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "class");
  }
  void TearDown() override { fs::remove_all(root_); }

  // class/NODE/device -> ../../devices/HIDNAME, holding the uevent.
  void Link(const std::string& node, const std::string& hidName) {
    const fs::path target = root_ / "devices" / hidName;
    fs::create_directories(target);
    std::ofstream(target / "uevent") << "HID_ID=0003:00001209:00000023\nHID_UNIQ=A1\n";
    fs::create_directories(root_ / "class" / node);
    // The system resolves the link text from class/NODE, where two steps up lead to root_.
    fs::create_directory_symlink("../../devices/" + hidName, root_ / "class" / node / "device");
  }
  std::string Class() const { return (root_ / "class").string(); }

  fs::path root_;
};

TEST_F(PluggingTree, TheHidDevicesNameWithTheBootsIdTellsPluggingsApart) {
  Link("hidraw0", "0003:1209:0023.000A");
  Link("hidraw1", "0003:1209:0023.000B");  // the same unit plugged in again
  Link("hidraw2", "not-a-hid-device");
  // A plain directory opens like a link but names no HID device, so the result below is empty.
  fs::create_directories(root_ / "class" / "hidraw3" / "device");  // no link
  const std::string boot = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  EXPECT_EQ(PluggingOfNode(Class(), "hidraw0", boot),
            u"1b4e28ba-2fa1-11d2-883f-0016d3cca427/0003:1209:0023.000A");
  EXPECT_NE(PluggingOfNode(Class(), "hidraw0", boot), PluggingOfNode(Class(), "hidraw1", boot));
  EXPECT_NE(PluggingOfNode(Class(), "hidraw0", boot),
            PluggingOfNode(Class(), "hidraw0", "another-boot"))
      << "the kernel counts from 1 again after a restart";
  // Without a boot ID the name stands alone, with no leading slash.
  EXPECT_EQ(PluggingOfNode(Class(), "hidraw0", ""), u"0003:1209:0023.000A");
  EXPECT_EQ(PluggingOfNode(Class(), "hidraw2", boot), u"");
  EXPECT_EQ(PluggingOfNode(Class(), "hidraw3", boot), u"");
  // hidraw9 was never created; a missing node also gives an empty string, not an error.
  EXPECT_EQ(PluggingOfNode(Class(), "hidraw9", boot), u"");
}

TEST_F(PluggingTree, TheBusGivesItWithTheIdentity) {
  Link("hidraw4", "0003:1209:0023.00C1");
  // The directory stays empty: the query must succeed from the class tree, without a hidraw4 node
  // in it.
  fs::create_directories(root_ / "dev");
  platform::linux_hid::HidrawBus bus(Class(), (root_ / "dev").string());
  platform::HidIds ids;
  platform::HidIdentity identity;
  const std::string node = (root_ / "dev" / "hidraw4").string();
  ASSERT_TRUE(bus.QueryDevice(std::u16string(node.begin(), node.end()), ids, identity));
  EXPECT_EQ(identity.serial, u"A1");
  // The bus uses the running machine's boot ID, so the expected text is built from BootId() and
  // drops the slash when that is empty.
  const std::string expected = (BootId().empty() ? "" : BootId() + "/") + "0003:1209:0023.00C1";
  EXPECT_EQ(identity.plugging, std::u16string(expected.begin(), expected.end()));
  // 36 is the length of a UUID in text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(BootId().size(), 36u) << "this machine's kernel gives a boot ID";
}

}  // namespace
