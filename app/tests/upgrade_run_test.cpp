#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/run_explanation.h"
#include "app/run_report.h"
#include "app/upgrade_run.h"
#include "emulated_fixture.h"
#include "forwarding_bus.h"

using emulator::FaultRule;

namespace {

// A window without a window: draws the progress into a 0-100 bar, records
// each result with the bar and whether a run could start while it is shown,
// and queues the worker's hand-over for the test to deliver, as a window's
// message loop would. Like the windows, it sets the bar to 0 once a result
// has been shown.
class RecordingView : public RunObserver, public RunThread {
 public:
  struct Shown {
    std::u16string text;
    int32_t barWhileShown;
    bool readyWhileShown;
  };

  void Progress(int done, int total) override {
    bar = ProgressPercent(done, total);
    barHistory.push_back(bar);
  }
  void Finished(const RunOutcome& outcome) override {
    shown.push_back({MessageOf(outcome), bar, run != nullptr && run->Ready()});
    bar = 0;
  }
  void StartTicks(uint32_t periodMs, std::function<void()> tick) override {
    timerRunning = periodMs == 300;
    tick_ = std::move(tick);
  }
  void StopTicks() override { timerRunning = false; }
  void Post(std::function<void()> call) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(call));
    postedEvent_->Set();
  }

  // One tick of the run's progress timer.
  void Tick() {
    if (tick_) tick_();
  }
  // Waits for the worker's hand-over (a guard, not a timing requirement).
  bool TakePosted(std::function<void()>& call) {
    if (postedEvent_->Wait(60000) != platform::WaitResult::kSignalled) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    call = std::move(posted_.front());
    posted_.pop_front();
    if (!posted_.empty()) postedEvent_->Set();
    return true;
  }

  const UpgradeRun* run = nullptr;  // for Ready() while a result is shown
  int32_t bar = 0;
  bool timerRunning = false;
  std::vector<int32_t> barHistory;
  std::vector<Shown> shown;

 private:
  std::function<void()> tick_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::unique_ptr<platform::Event> postedEvent_ =
      platform::Event::Create(platform::Event::Mode::kAutoReset);
};

class UpgradeRunTest : public EmulatedBusTest {
 protected:
  // Delivers the worker's hand-over, the way the window's loop would.
  void Finish(UpgradeRun& run) {
    view_.run = &run;
    std::function<void()> call;
    ASSERT_TRUE(view_.TakePosted(call));
    call();
  }
  RecordingView view_;
};

TEST_F(UpgradeRunTest, ASuccessfulRunShowsHundredWhileCompleteIsUp) {
  auto device = AddDevice();
  UpgradeRun run(view_, view_);
  run.OnUpgrade();
  EXPECT_FALSE(run.Ready());
  EXPECT_TRUE(view_.timerRunning);
  EXPECT_EQ(view_.bar, 0);
  run.OnUpgrade();  // a click queued before the button went grey
  EXPECT_TRUE(view_.shown.empty()) << "ignored without a message";
  view_.Tick();
  Finish(run);
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].text, u"Update is complete.");
  EXPECT_EQ(view_.shown[0].barWhileShown, 100);
  EXPECT_FALSE(view_.shown[0].readyWhileShown);
  EXPECT_TRUE(run.Ready());
  EXPECT_EQ(view_.bar, 0);
  EXPECT_FALSE(view_.timerRunning);
  EXPECT_EQ(run.deviceManager().CurrentProtocol(), nullptr) << "connection closed";
  EXPECT_EQ(CountWithoutResends(device->Record().log, 0x28), 652u);

  // A second run on the same thread object rediscovers and reconnects.
  run.OnUpgrade();
  Finish(run);
  ASSERT_EQ(view_.shown.size(), 2u);
  EXPECT_EQ(view_.shown[1].text, u"Update is complete.");
  EXPECT_EQ(CountWithoutResends(device->Record().log, 0x26), 2u);
}

TEST_F(UpgradeRunTest, NoDeviceAndNoImage) {
  UpgradeRun run(view_, view_);
  view_.run = &run;
  run.OnUpgrade();
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].text, u"Devices not connected.");
  EXPECT_TRUE(view_.shown[0].readyWhileShown) << "the button stays enabled";
  EXPECT_TRUE(run.Ready());
  EXPECT_TRUE(view_.barHistory.empty()) << "the bar is not touched";

  auto device = AddDevice();
  UpgradeRun imageless(view_, view_);
  imageless.SetImageLocator([](FirmwareImage&) { return false; });
  imageless.OnUpgrade();
  ASSERT_EQ(view_.shown.size(), 2u);
  EXPECT_EQ(view_.shown[1].text, u"Failed to update.");
  EXPECT_EQ(imageless.deviceManager().Catalogue().Count(), 0) << "stopped before discovery";
  EXPECT_EQ(device->Record().opens, 0u);
}

TEST_F(UpgradeRunTest, AFailedDownloadKeepsTheLastPolledValueWhileTheBoxIsUp) {
  auto config = Config();
  config.drop = FaultRule::From(400);
  auto device = AddDevice(config);
  UpgradeRun run(view_, view_);
  run.OnUpgrade();
  ASSERT_TRUE(WaitUntil([&] { return run.Progress() >= 60; }, 60000));
  view_.Tick();
  const int32_t polled = view_.bar;
  EXPECT_GE(polled, 60);
  Finish(run);
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].text, u"Failed to update.");
  EXPECT_EQ(view_.shown[0].barWhileShown, polled);
  EXPECT_FALSE(view_.shown[0].readyWhileShown);
  EXPECT_EQ(view_.bar, 0);
  EXPECT_TRUE(run.Ready());
}

TEST_F(UpgradeRunTest, OnlyTheWorkersOwnHandOverFinishesARunAndOnlyOnce) {
  // A device that fails at block 300: the run reports the worker's result
  // once, and the same hand-over delivered again (a window that sees its
  // message twice) changes nothing.
  auto config = Config();
  config.drop = FaultRule::From(301);
  auto device = AddDevice(config);
  UpgradeRun run(view_, view_);
  view_.run = &run;
  run.OnUpgrade();
  EXPECT_TRUE(view_.timerRunning);
  EXPECT_TRUE(view_.shown.empty());
  std::function<void()> call;
  ASSERT_TRUE(view_.TakePosted(call));
  call();
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].text, u"Failed to update.");
  EXPECT_FALSE(view_.timerRunning);
  call();
  EXPECT_EQ(view_.shown.size(), 1u) << "a repeat after the run changes nothing";
  EXPECT_TRUE(run.Ready());
}

TEST_F(UpgradeRunTest, ADeviceRemovedDuringTheDownloadFails) {
  auto config = Config();
  config.unplug = FaultRule::At(50);
  auto device = AddDevice(config);
  UpgradeRun run(view_, view_);
  run.OnUpgrade();
  Finish(run);
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].text, u"Failed to update.");
  EXPECT_EQ(run.deviceManager().CurrentProtocol(), nullptr);
}

TEST_F(UpgradeRunTest, TheOutcomeCarriesTheRecordsOfTheCore) {
  // No permission: the open failure the channel stored, from one open only.
  auto denied = Config();
  denied.openError = 5;
  auto deniedDevice = AddDevice(denied);
  {
    UpgradeRun run(view_, view_);
    run.OnUpgrade();
    const RunOutcome& o = run.Outcome();
    EXPECT_EQ(o.result, RunOutcome::Result::kNotConnected);
    ASSERT_TRUE(o.openFailure.has_value());
    EXPECT_EQ(o.openFailure->systemCode, 5u);
    EXPECT_EQ(o.devicePath, deniedDevice->PathOf(0));
    EXPECT_FALSE(o.failure.has_value());
    EXPECT_EQ(deniedDevice->Record().openAttempts, 1u) << "no second look at the device";
  }
  deniedDevice->Unplug();
  // A block never acknowledged: the protocol's record, as the worker saw it.
  auto silent = Config();
  silent.drop = FaultRule::From(21);
  auto silentDevice = AddDevice(silent);
  UpgradeRun run(view_, view_);
  run.OnUpgrade();
  Finish(run);
  const RunOutcome& o = run.Outcome();
  EXPECT_EQ(o.result, RunOutcome::Result::kFailed);
  EXPECT_EQ(o.devicePath, silentDevice->PathOf(0));
  EXPECT_EQ(o.blocks, 652);
  ASSERT_TRUE(o.failure.has_value());
  EXPECT_EQ(o.failure->block, 20);
  EXPECT_EQ(o.failure->attempts, 5);
  EXPECT_FALSE(o.stopped);
  EXPECT_FALSE(o.openFailure.has_value());
}

TEST_F(UpgradeRunTest, StopEndsARunThatStillReportsItsResult) {
  auto config = Config();
  config.latencyMs = 2;
  auto device = AddDevice(config);
  UpgradeRun run(view_, view_);
  run.OnUpgrade();
  ASSERT_TRUE(WaitUntil([&] { return device->Record().dataReports > 5; }));
  run.Stop();
  Finish(run);
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0].text, u"Failed to update.");
  EXPECT_TRUE(run.Outcome().stopped);
  ASSERT_TRUE(run.Outcome().failure.has_value());
  EXPECT_TRUE(run.Outcome().failure->stopped);
  EXPECT_EQ(run.deviceManager().CurrentProtocol(), nullptr);
}

TEST_F(UpgradeRunTest, ProbeOpensAndClosesWithoutSending) {
  auto device = AddDevice();
  UpgradeRun run(view_, view_);
  run.Probe();
  EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kReady);
  EXPECT_TRUE(view_.shown.empty());
  EXPECT_EQ(device->Record().writeCalls, 0u);
  EXPECT_EQ(device->OpenReaders(), 0);
  EXPECT_EQ(run.deviceManager().CurrentProtocol(), nullptr);
  EXPECT_TRUE(run.Ready()) << "a real run can follow";
}

// Counts the walks over the interfaces.
class WalkCountingBus : public ForwardingBus {
 public:
  using ForwardingBus::ForwardingBus;
  ListResult ListInterfaces(std::vector<std::u16string>& paths) override {
    ++walks;
    return ForwardingBus::ListInterfaces(paths);
  }
  int walks = 0;

 protected:
  std::shared_ptr<platform::HidFile> Wrap(std::shared_ptr<platform::HidFile> file) override {
    return file;
  }
};

// The command line lists the interfaces once to choose a device and hands the
// list to the run: the run opens the chosen one without a discovery of its
// own (the channel still walks once to open it), for one run only.
TEST_F(UpgradeRunTest, ARunGivenTheCallersListOpensFromItWithoutDiscoveringAgain) {
  auto first = AddDevice(Config(0x0023));
  auto second = AddDevice(Config(0x0024));
  auto counting = std::make_shared<WalkCountingBus>(bus_);
  platform::UseBus(counting);
  const auto listed = DeviceManager::ListSupported();
  ASSERT_EQ(listed->size(), 2u);

  UpgradeRun run(view_, view_);
  run.SetDevicePath(second->PathOf(0));
  run.UseDiscovery(listed);
  counting->walks = 0;
  run.OnUpgrade();
  EXPECT_EQ(counting->walks, 1) << "the channel's walk only";
  Finish(run);
  EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kComplete);
  EXPECT_EQ(run.Outcome().devicePath, second->PathOf(0));
  EXPECT_EQ(CountWithoutResends(second->Record().log, 0x28), 652u);
  EXPECT_EQ(first->Record().writeCalls, 0u);

  counting->walks = 0;
  run.OnUpgrade();  // the list was for one run: this one discovers again
  EXPECT_EQ(counting->walks, 2);
  Finish(run);
  EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kComplete);

  // A device that went away after the listing is not connected, as it would
  // be had the run discovered for itself.
  second->Unplug();
  run.UseDiscovery(listed);
  run.OnUpgrade();
  EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kNotConnected);
  ASSERT_TRUE(run.Outcome().openFailure.has_value());
  EXPECT_STREQ(Explain(run.Outcome()).code, reason::kNotFound);
  EXPECT_EQ(first->Record().writeCalls, 0u);
}

TEST_F(UpgradeRunTest, ShuttingDownDuringARunEndsTheWorkerFirst) {
  // A window closed mid-transfer: the worker is stopped after the report in
  // flight and waited for before the connection goes. Sanitizers watch.
  auto config = Config();
  config.latencyMs = 2;
  auto device = AddDevice(config);
  auto run = std::make_unique<UpgradeRun>(view_, view_);
  run->OnUpgrade();
  ASSERT_TRUE(WaitUntil([&] { return device->Record().dataReports > 5; }));
  run->Shutdown();
  const uint64_t sent = device->Record().dataReports;
  EXPECT_LT(sent, 652u);
  EXPECT_EQ(run->deviceManager().CurrentProtocol(), nullptr);
  // The outcome says where it stopped: the block in flight, or the one about
  // to be written.
  const RunOutcome& stopped = run->Outcome();
  EXPECT_EQ(stopped.result, RunOutcome::Result::kFailed);
  EXPECT_TRUE(stopped.stopped);
  ASSERT_TRUE(stopped.failure && stopped.failure->block);
  const uint64_t block = static_cast<uint64_t>(*stopped.failure->block);
  EXPECT_TRUE(block + 1 == sent || block == sent) << block << " of " << sent << " sent";
  EXPECT_STREQ(Explain(stopped).code, reason::kInterrupted);
  // The worker's hand-over may still be on its way: it changes nothing.
  std::function<void()> call;
  ASSERT_TRUE(view_.TakePosted(call));
  call();
  EXPECT_TRUE(view_.shown.empty());
  run->OnUpgrade();
  EXPECT_TRUE(view_.shown.empty());
  run.reset();
  EXPECT_EQ(device->Record().dataReports, sent) << "nothing after the shutdown";
}

// A body that can be held: Start must refuse while it runs.
class HeldThread : public CThreadObject {
 public:
  ~HeldThread() { WaitForBody(); }  // the body uses this object: end it first
  uint32_t Run() override {
    release->Wait(platform::kInfinite);
    return 0;
  }
  std::unique_ptr<platform::Event> release =
      platform::Event::Create(platform::Event::Mode::kManualReset);
};

TEST(ThreadObject, StartReturnsOnceTheBodyBeganAndRefusesWhileItRuns) {
  HeldThread t;
  ASSERT_EQ(t.Start(), 1);
  EXPECT_TRUE(t.BodyRunning()) << "TRUE only once the body has begun";
  EXPECT_EQ(t.Start(), 0);
  t.release->Set();
  t.WaitForBody();
  EXPECT_FALSE(t.BodyRunning());
  t.release->Reset();
  ASSERT_EQ(t.Start(), 1) << "the same object serves the next run";
  t.release->Set();
}

}  // namespace
