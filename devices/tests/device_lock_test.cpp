// Two runs never write one device at once: the connection holds the
// interface's lock from before its channel opens until after it has closed,
// also across the channel's reconnection inside a transaction. The emulated
// bus keeps its locks in the process, as the system keeps flock() locks and
// named mutexes for all processes; the Linux node lock itself is tested in
// hidraw_bus_test.cpp, the Windows mutex beside its back end.
#include <gtest/gtest.h>

#include "app/run_explanation.h"
#include "app/upgrade_run.h"
#include "devices/device_manager.h"
#include "emulated_fixture.h"
#include "posted_view.h"
#include "platform/error_codes.h"

namespace {

class DeviceLockTest : public EmulatedBusTest {
 protected:
  static void Discover(DeviceManager& m) {
    m.BuildCatalogue();
    m.Discover();
  }
};

TEST_F(DeviceLockTest, ASecondConnectionToADeviceInUseIsRefusedUntilTheFirstCloses) {
  auto first = AddDevice();
  auto other = AddDevice();
  DeviceManager holder;
  DeviceManager second;
  Discover(holder);
  Discover(second);
  holder.OpenConnection(0);
  ASSERT_NE(holder.CurrentProtocol(), nullptr);
  const uint64_t attempts = first->Record().openAttempts;

  second.OpenConnection(0);
  EXPECT_EQ(second.CurrentProtocol(), nullptr);
  ASSERT_TRUE(second.LastOpenFailure().has_value());
  EXPECT_EQ(second.LastOpenFailure()->step, DeviceManager::OpenFailure::Step::kLock);
  EXPECT_EQ(second.LastOpenFailure()->systemCode, platform::error::kBusy);
  EXPECT_EQ(first->Record().openAttempts, attempts) << "refused before the channel opens";
  RunOutcome outcome;
  outcome.result = RunOutcome::Result::kNotConnected;
  outcome.openFailure = second.LastOpenFailure();
  const Explanation e = Explain(outcome);
  EXPECT_STREQ(e.code, reason::kDeviceBusy);
  EXPECT_NE(e.detail.find("in use by another upgrade"), std::string::npos) << e.detail;

  second.OpenConnection(1);
  EXPECT_NE(second.CurrentProtocol(), nullptr) << "another device is free";
  holder.OpenConnection(0);
  EXPECT_NE(holder.CurrentProtocol(), nullptr) << "reopening its own device lets go first";

  holder.CloseConnection();
  second.OpenConnection(0);
  EXPECT_NE(second.CurrentProtocol(), nullptr) << "free once the first has closed";
  EXPECT_EQ(other->OpenReaders(), 0);
}

// Four failed writes make the transaction reopen the channel's handles; the
// lock is not among them, so no other run can slip in there.
TEST_F(DeviceLockTest, TheChannelsReconnectionKeepsTheLock) {
  auto config = Config();
  config.writeFail = emulator::FaultRule::Range(5, 8);  // four: the fifth attempt reconnects
  auto device = AddDevice(config);

  PostedView view;
  UpgradeRun run(view, view);
  run.OnUpgrade();
  ASSERT_EQ(view.posted->Wait(60000), platform::WaitResult::kSignalled);
  EXPECT_GE(device->Record().opens, 4u) << "read and write handles, opened twice";

  DeviceManager other;
  Discover(other);
  other.OpenConnection(0);
  EXPECT_EQ(other.CurrentProtocol(), nullptr) << "still the first run's after its reconnection";

  view.Deliver();
  EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kComplete);
  other.OpenConnection(0);
  EXPECT_NE(other.CurrentProtocol(), nullptr);
}

}  // namespace
