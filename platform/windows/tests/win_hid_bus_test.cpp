// The real SetupAPI walk. Under Wine it lists Wine's own virtual keyboard and
// mouse (vendor 0x845E).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/backend_select.h"
#include "platform/error_codes.h"
#include "base/text.h"
#include "platform/windows/win_hid_bus.h"

using platform::windows_hid::WinHidBus;

namespace {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WinHidBusTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::UseBus(std::make_shared<WinHidBus>()); }
  // The bus is shared by the whole process, so a native one is put back for the tests that follow.
  void TearDown() override { platform::UseBus(platform::MakeNativeBus()); }
};

TEST_F(WinHidBusTest, ListsInterfacePathsWhoseIdsCanBeRead) {
  WinHidBus bus;
  // The old entry shows that the list is replaced, not added to: if it stayed, its first four
  // characters would fail the prefix check below.
  std::vector<std::u16string> paths{u"stale"};
  ASSERT_EQ(bus.ListInterfaces(paths), platform::HidBus::ListResult::kListed);
  for (const auto& path : paths) {
    EXPECT_EQ(path.substr(0, 4), u"\\\\?\\") << base::Utf16ToUtf8(path);
  }
  // Skipping only here lets the listing and prefix checks run on real machines too.
  if (!UnderWine()) GTEST_SKIP() << "the devices present depend on the machine";

  ASSERT_GE(paths.size(), 2u);
  std::vector<uint16_t> products;
  for (const auto& path : paths) {
    platform::HidIds ids;
    ASSERT_TRUE(bus.QueryIds(path, ids)) << base::Utf16ToUtf8(path);
    if (ids.vendorId == 0x845E) products.push_back(ids.productId);
  }
  // Wine's virtual keyboard and mouse.
  EXPECT_NE(std::find(products.begin(), products.end(), 0x0001), products.end());
  EXPECT_NE(std::find(products.begin(), products.end(), 0x0002), products.end());
}

// Compares order as well as content, so it relies on no device coming or going between the two
// walks.
TEST_F(WinHidBusTest, TheListIsStable) {
  WinHidBus bus;
  std::vector<std::u16string> first, second;
  ASSERT_EQ(bus.ListInterfaces(first), platform::HidBus::ListResult::kListed);
  ASSERT_EQ(bus.ListInterfaces(second), platform::HidBus::ListResult::kListed);
  EXPECT_EQ(first, second);
}

TEST_F(WinHidBusTest, AnInterfaceThatIsNotThereHasNoIdsAndDoesNotOpen) {
  WinHidBus bus;
  const std::u16string missing =
      u"\\\\?\\hid#vid_1209&pid_0023#0&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  platform::HidIds ids;
  // A marker value: a failed query must leave the caller's ids as they were.
  ids.vendorId = 7;
  EXPECT_FALSE(bus.QueryIds(missing, ids));
  EXPECT_EQ(ids.vendorId, 7);
  uint32_t error = 0;
  EXPECT_EQ(bus.Open(missing, platform::HidBus::Access::kRead, &error), nullptr);
  EXPECT_NE(error, platform::error::kSuccess);
  // Cleared so that the code checked below comes from the second Open and not the first.
  error = 0;
  EXPECT_EQ(bus.Open(u"C:\\no\\such\\folder\\file", platform::HidBus::Access::kWrite, &error),
            nullptr);
  // Either code may come back for a missing folder, and Open passes on the system's own code here.
  EXPECT_TRUE(error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) << error;
}

TEST_F(WinHidBusTest, TheNativeBusIsTheWindowsOne) {
  auto bus = platform::MakeNativeBus();
  // The cast gives null for a bus of another type, so this checks which implementation the factory
  // picked.
  EXPECT_NE(dynamic_cast<WinHidBus*>(bus.get()), nullptr);
}
}  // namespace
