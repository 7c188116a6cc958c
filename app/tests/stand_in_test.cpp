// The stand-in image reaches a device that is not emulated only with leave:
// held back before any device is looked at, written freely to emulated
// devices, and never held back when the user named the image.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "app/stand_in.h"
#include "app/upgrade_run.h"
#include "emulated_fixture.h"
#include "posted_view.h"

namespace {

// A bus of the machine's kind (not emulated) that counts what is asked of it.
class CountingBus final : public platform::HidBus {
 public:
  ListResult ListInterfaces(std::vector<std::u16string>& paths) override {
    ++lists;
    paths.clear();
    return ListResult::kListed;
  }
  bool QueryIds(const std::u16string&, platform::HidIds&) override { return false; }
  std::shared_ptr<platform::HidFile> Open(const std::u16string&, Access, uint32_t* error) override {
    ++opens;
    if (error) *error = 2;
    return nullptr;
  }
  std::unique_ptr<platform::DeviceLock> Lock(const std::u16string&, uint32_t* error) override {
    if (error) *error = 2;
    return nullptr;
  }
  int lists = 0;
  int opens = 0;
};

const uint8_t kImage[64] = {1, 2, 3};

FirmwareImage Image(bool standIn) {
  FirmwareImage image;
  image.data = kImage;
  image.size = sizeof kImage;
  image.standIn = standIn;
  return image;
}

struct StandInCase {
  const char* name;
  bool emulatedBus;
  bool standIn;
  bool allowed;
  bool heldBack;
};

// The case's name in a test's listing, not its bytes.
void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class StandInTest : public ::testing::TestWithParam<StandInCase> {
 protected:
  void TearDown() override { platform::UseBus(platform::MakeNativeBus()); }
};

TEST_P(StandInTest, HeldBackOnlyFromARealDeviceWithoutLeave) {
  const StandInCase& c = GetParam();
  auto counting = std::make_shared<CountingBus>();
  if (c.emulatedBus) {
    platform::UseBus(std::make_shared<emulator::EmulatedBus>());
  } else {
    platform::UseBus(counting);
  }
  EXPECT_EQ(HoldsBackStandIn(Image(c.standIn), c.allowed), c.heldBack);

  PostedView view;
  UpgradeRun run(view, view);
  run.SetStandInAllowed(c.allowed);
  run.SetImageLocator([&c](FirmwareImage& image) {
    image = Image(c.standIn);
    return true;
  });
  run.Probe();
  if (c.heldBack) {
    EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kStandIn);
    EXPECT_EQ(counting->lists, 0) << "no device looked at";
  } else {
    EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kNotConnected) << "no device present";
  }
  EXPECT_EQ(counting->opens, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInTest,
    ::testing::Values(StandInCase{"stand_in_real_device", false, true, false, true},
                      StandInCase{"stand_in_with_leave", false, true, true, false},
                      StandInCase{"stand_in_emulated", true, true, false, false},
                      StandInCase{"named_image_real_device", false, false, false, false}),
    [](const ::testing::TestParamInfo<StandInCase>& info) { return info.param.name; });

// The embedded image says whether it is the stand-in, as the build found.
TEST(StandIn, TheEmbeddedImageCarriesTheBuildsVerdict) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  EXPECT_EQ(image.standIn, kBuiltInIsStandIn);
}

}  // namespace
