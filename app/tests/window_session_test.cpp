// What both windows do between the user and the run, with a surface that
// records what it was asked to show and answers the questions as a test
// says: the device choice, the close question during a run (and the result
// that waits while it is up), a run ended by closing, a click during a run.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/window_session.h"
#include "emulated_fixture.h"

namespace {

class RecordingSurface final : public WindowSurface, public RunThread {
 public:
  void ShowPercent(int percent) override { percents.push_back(percent); }
  void ShowStatus(const std::string& text) override { status = text; }
  void SetIdle(bool value) override { idle = value; }
  std::optional<size_t> AskDevice(const std::vector<ChooserRow>& rows) override {
    ++deviceQuestions;
    return rows.empty() ? std::nullopt : std::optional<size_t>(0);
  }
  void Tell(const char16_t* message, const ResultDetailText& detail) override {
    told.push_back(message);
    details.push_back(detail.Text());
  }
  bool Ask(const char16_t*, const char16_t*) override {
    ++closeQuestions;
    if (whileAsked) whileAsked();
    told.push_back(u"(question answered)");
    return answer;
  }
  // RunThread: the ticks are not needed; the hand-over waits for the test.
  void StartTicks(uint32_t, std::function<void()>) override {}
  void StopTicks() override {}
  void Post(std::function<void()> call) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_ = std::move(call);
    }
    postedEvent->Set();
  }
  std::function<void()> TakePosted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(posted_);
  }

  std::vector<int> percents;
  std::string status;
  bool idle = true;
  int deviceQuestions = 0;
  int closeQuestions = 0;
  std::vector<std::u16string> told;
  std::vector<std::string> details;
  bool answer = false;
  std::function<void()> whileAsked;
  std::unique_ptr<platform::Event> postedEvent =
      platform::Event::Create(platform::Event::Mode::kManualReset);

 private:
  std::mutex mutex_;
  std::function<void()> posted_;
};

class WindowSessionTest : public EmulatedBusTest {
 protected:
  RecordingSurface surface_;
  WindowSession session_{surface_, surface_};
};

// The worker's result arrives while the close question is up: it waits, and
// is shown once the user has answered "no"; the window stays.
TEST_F(WindowSessionTest, AResultThatArrivesDuringTheCloseQuestionWaitsForTheAnswer) {
  AddDevice();
  session_.Upgrade();
  EXPECT_FALSE(surface_.idle) << "no second run while this one goes";
  ASSERT_EQ(surface_.postedEvent->Wait(60000), platform::WaitResult::kSignalled);
  surface_.whileAsked = [this] { session_.Deliver(surface_.TakePosted()); };
  EXPECT_FALSE(session_.MayClose());
  ASSERT_EQ(surface_.told.size(), 2u);
  EXPECT_EQ(surface_.told[0], u"(question answered)");
  EXPECT_EQ(surface_.told[1], kMsgComplete) << "shown after the answer, not under the question";
  EXPECT_TRUE(surface_.idle);
  EXPECT_EQ(surface_.percents.back(), 0) << "the next run starts from an empty bar";
  EXPECT_FALSE(session_.EndedARunUnfinished());
  // With no run under way, closing asks nothing.
  EXPECT_TRUE(session_.MayClose());
  EXPECT_EQ(surface_.closeQuestions, 1);
}

// "Yes" during a run that cannot finish (its device stopped answering): the
// run ends after the report in flight, its result is never shown, and the
// window knows the device holds a partial image. A click meanwhile is
// ignored: no device is asked for under a run.
TEST_F(WindowSessionTest, ClosingDuringARunEndsItUnfinished) {
  auto config = Config();
  config.drop = emulator::FaultRule::From(3);
  auto device = AddDevice(config);
  AddDevice();  // two devices: a click asks which
  session_.Upgrade();
  ASSERT_EQ(surface_.deviceQuestions, 1);
  session_.Upgrade();
  EXPECT_EQ(surface_.deviceQuestions, 1) << "a click during a run is ignored";
  surface_.answer = true;
  EXPECT_TRUE(session_.MayClose());
  EXPECT_EQ(surface_.closeQuestions, 1);
  EXPECT_TRUE(surface_.told.size() == 1 && surface_.told[0] == u"(question answered)");
  EXPECT_TRUE(session_.EndedARunUnfinished());
  EXPECT_LT(device->Record().dataReports, 652u);
  // A hand-over that was on its way is ignored now.
  if (auto late = surface_.TakePosted()) session_.Deliver(std::move(late));
  EXPECT_EQ(surface_.told.size(), 1u);
}

// Closing without asking (a quit signal) asks nothing during a run.
TEST_F(WindowSessionTest, ClosingWithoutAskingAsksNothing) {
  auto config = Config();
  config.drop = emulator::FaultRule::From(3);
  AddDevice(config);
  session_.Upgrade();
  session_.CloseWithoutAsking();
  EXPECT_TRUE(session_.MayClose());
  EXPECT_EQ(surface_.closeQuestions, 0);
  EXPECT_TRUE(surface_.told.empty());
  EXPECT_TRUE(session_.EndedARunUnfinished());
}

}  // namespace
