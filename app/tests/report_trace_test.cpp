// The report trace's bounded hand-over: whoever records never waits for the
// sink, a full queue drops and counts, and the sink gets what was kept in the
// order it was recorded. A run whose sink stalls completes and closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/report_trace.h"
#include "app/upgrade_run.h"
#include "emulated_fixture.h"
#include "posted_view.h"

namespace {

// A sink that takes nothing until it is let go, as a pipe nobody reads.
class StallingSink final : public TraceSink {
 public:
  void Write(const TraceEntry& entry, std::string_view label) override {
    std::unique_lock<std::mutex> hold(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return released_; });
    entries.push_back(entry);
    labels.emplace_back(label);
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return entered_ > 0; });
  }

  std::vector<TraceEntry> entries;  // read once the trace is closed
  std::vector<std::string> labels;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

TEST(ReportTrace, AStalledSinkCostsEntriesNeverARecordersTime) {
  StallingSink sink;
  ReportTrace trace(sink, 64);
  ASSERT_TRUE(trace.Start());
  void* sources[2] = {trace.Source("one"), trace.Source("two")};
  constexpr int kEach = 5000;
  auto record = [&](int which) {
    for (int i = 0; i < kEach; ++i) {
      uint8_t report[kReportLength] = {};
      report[0] = static_cast<uint8_t>(which);
      report[1] = static_cast<uint8_t>(i >> 8);
      report[2] = static_cast<uint8_t>(i);
      trace.Record(sources[which], which == 0, report, kReportLength, i);
    }
  };
  // Both recorders finish while the sink holds its first entry: nothing of
  // theirs waits for it (a guard would catch a hang).
  std::thread first(record, 0);
  std::thread second(record, 1);
  first.join();
  second.join();
  ASSERT_TRUE(sink.WaitEntered());
  EXPECT_EQ(trace.Recorded() + trace.Dropped(), 2u * kEach);
  EXPECT_GT(trace.Dropped(), 0u);
  EXPECT_LE(trace.Recorded(), 2u * 64u) << "the queue and the one batch the sink took";

  sink.Release();
  trace.Close();
  ASSERT_EQ(sink.entries.size(), trace.Recorded());
  int last[2] = {-1, -1};
  for (size_t i = 0; i < sink.entries.size(); ++i) {
    const TraceEntry& e = sink.entries[i];
    const int which = e.report[0];
    ASSERT_LT(which, 2);
    EXPECT_EQ(sink.labels[i], which == 0 ? "one" : "two");
    EXPECT_EQ(e.outgoing, which == 0);
    EXPECT_EQ(e.length, kReportLength);
    const int number = e.report[1] << 8 | e.report[2];
    EXPECT_EQ(e.result, number) << "room for a write's result";
    EXPECT_GT(number, last[which]) << "in the order recorded";
    last[which] = number;
  }
  EXPECT_FALSE(trace.Record(sources[0], true, nullptr, 0)) << "nothing after the close";
}

class TracedRunTest : public EmulatedBusTest {};


// Every report of a whole download goes to a sink that takes none of them:
// the reader delivers every answer, the run completes, and closing the
// connection (which waits for the reader) returns.
TEST_F(TracedRunTest, ARunWhoseTraceStallsCompletesAndCloses) {
  auto device = AddDevice();
  StallingSink sink;
  ReportTrace trace(sink);
  ASSERT_TRUE(trace.Start());
  {
    PostedView view;
    UpgradeRun run(view, view);
    run.SetReportTap(ReportTrace::Tap, trace.Source("emulated"));
    run.OnUpgrade();
    ASSERT_EQ(view.posted->Wait(60000), platform::WaitResult::kSignalled);
    view.Deliver();
    EXPECT_EQ(run.Outcome().result, RunOutcome::Result::kComplete);
    EXPECT_EQ(run.deviceManager().CurrentProtocol(), nullptr) << "closed";
    EXPECT_EQ(device->OpenReaders(), 0);
  }
  EXPECT_TRUE(sink.WaitEntered());
  EXPECT_GE(trace.Recorded() + trace.Dropped(), 2u * 653u) << "every request and answer";
  sink.Release();
  trace.Close();
  // The writes' results come too, and are not counted as reports.
  const auto reports = std::count_if(sink.entries.begin(), sink.entries.end(),
                                     [](const TraceEntry& e) { return !e.IsWriteResult(); });
  EXPECT_EQ(static_cast<uint64_t>(reports), trace.Recorded());
}

}  // namespace
