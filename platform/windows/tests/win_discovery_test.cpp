// Discovery on the real SetupAPI walk. Under Wine only Wine's own virtual
// keyboard and mouse are there (vendor 0x845E): discovery finds none of the
// family.
#include <windows.h>

#include <gtest/gtest.h>

#include "devices/device_manager.h"
#include "platform/backend_select.h"

namespace {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WinDiscovery, WalksTheRealBusAndFindsNoneOfTheFamily) {
  platform::UseBus(platform::MakeNativeBus());
  if (!UnderWine()) GTEST_SKIP() << "a real machine may have a device of the family";
  DeviceManager manager;
  ASSERT_TRUE(manager.BuildCatalogue());
  ASSERT_GT(manager.Catalogue().Count(), 0);
  EXPECT_EQ(manager.Discover(), 0);
  EXPECT_EQ(manager.Found().Count(), 0);
}

}  // namespace
