// Recording an upgrade and replaying it (app/recording_sink.h,
// record/replay_device.h): the replay answers each request as recorded, says
// where a run parts from the recording, and a run replayed against the
// recording of a faulty device ends as the recorded run ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/recording_sink.h"
#include "app/report_trace.h"
#include "app/upgrade_run.h"
#include "emulated_fixture.h"
#include "posted_view.h"
#include "record/replay_expansion.h"
#include "record/replay_summaries.h"
#include "protocol/protocol_mq84.h"
#include "record/recording.h"

namespace {

using recording::ReplayState;
using recording::ReplayStep;

// Builds a request the way the host sends it: the block index in bytes 1-2, high byte first (300
// gives 0x01, 0x2C), and 32 equal bytes from byte 4 on. Sealing comes last because the checksum
// covers the bytes set before it.
emulator::ReportBytes Request(uint8_t command, int block, uint8_t fill) {
  emulator::ReportBytes r{};
  r[0] = command;
  r[1] = static_cast<uint8_t>(block >> 8);
  r[2] = static_cast<uint8_t>(block);
  for (int i = 4; i < 36; ++i) r[i] = fill;
  emulator::SealReport(r);
  return r;
}

// The answer's command is the request's plus one, and bytes 1-2 repeat the block index. The replay
// cases read that index to tell which block an answer belongs to.
emulator::ReportBytes AnswerTo(const emulator::ReportBytes& request) {
  emulator::ReportBytes a{};
  a[0] = static_cast<uint8_t>(request[0] + 1);
  a[1] = request[1];
  a[2] = request[2];
  a[3] = 0xFF;
  emulator::SealReport(a);
  return a;
}

recording::Event EventOf(const emulator::ReportBytes& bytes, bool outgoing, uint64_t timeUs,
                         bool sent = true) {
  recording::Event e;
  e.timeUs = timeUs;
  e.outgoing = outgoing;
  std::memcpy(e.report.bytes, bytes.data(), kReportLength);
  // A received report keeps `sent` empty, so the argument has no effect for one.
  if (outgoing) e.sent = sent;
  return e;
}

// A recorded device: header, blocks 0-3 answered (block 1 written twice, its
// first write unanswered), and a report nobody asked for before the first.
recording::Device Recorded(bool redacted) {
  recording::Device d;
  d.header.redacted = redacted;
  uint64_t t = 100;
  emulator::ReportBytes noise{};
  noise[0] = 0x55;
  emulator::SealReport(noise);
  // At time 50 it lies before the first request at 100, so it cannot be an answer. The script has
  // to keep it apart, as its prologue.
  d.events.push_back(EventOf(noise, false, 50));
  // Puts requests 1000 microseconds apart and each answer 700 after its request: the header at 100
  // and 800, block 0 at 1100 and 1800. The time moves on for an unanswered request too, so the
  // resend of block 1 comes a full step later.
  auto exchange = [&](const emulator::ReportBytes& request, bool answered) {
    d.events.push_back(EventOf(request, true, t));
    if (answered) d.events.push_back(EventOf(AnswerTo(request), false, t + 700));
    t += 1000;
  };
  exchange(Request(CProtocolMQ84::kHeaderCommand, 0, 0), true);
  // In a redacted recording the block bytes are zero and the checksum fits the zeros, just as
  // redaction leaves them.
  exchange(Request(CProtocolMQ84::kDataCommand, 0, redacted ? 0 : 0x10), true);
  exchange(Request(CProtocolMQ84::kDataCommand, 1, redacted ? 0 : 0x11), false);
  exchange(Request(CProtocolMQ84::kDataCommand, 1, redacted ? 0 : 0x11), true);
  exchange(Request(CProtocolMQ84::kDataCommand, 2, redacted ? 0 : 0x12), true);
  exchange(Request(CProtocolMQ84::kDataCommand, 3, redacted ? 0 : 0x13), true);
  return d;
}

struct Live {
  uint8_t command;
  int block;
  uint8_t fill;
};

// Each row: the live requests, and what the summary and the last step say.
struct ReplayCase {
  const char* what;
  bool redacted;
  std::vector<Live> live;
  uint64_t asRecorded, byBlock, added, leftOut, divergences, unreached;
  bool lastAnswered;
  int lastAnswerEchoes;  // the block index the last answer carries, -1: none
};

// Feeds each row's requests to a fresh state and compares the counters afterwards. The recording
// holds six requests: the header, block 0, block 1 twice, and blocks 2 and 3.
TEST(ReplayState, AnswersAsRecordedAndCountsEveryParting) {
  constexpr uint8_t H = CProtocolMQ84::kHeaderCommand;
  constexpr uint8_t D = CProtocolMQ84::kDataCommand;
  const std::vector<Live> clean = {{H, 0, 0},    {D, 0, 0x10}, {D, 1, 0x11},
                                   {D, 1, 0x11}, {D, 2, 0x12}, {D, 3, 0x13}};
  // In each row the as-recorded, by-block, added and divergent counts add up to the live requests:
  // "a resend more" has 6 + 1 = 7. A resend left out is not a request that never came, so "a
  // recorded resend not needed" has 5 as recorded, 1 left out and 0 unreached. With a redacted
  // recording only the header matches byte for byte and the 5 data requests match by block. A
  // divergent data request is still answered, while the unknown command gets nothing and leaves 5
  // recorded requests unreached.
  const ReplayCase cases[] = {
      {"the recorded run", false, clean, 6, 0, 0, 0, 0, 0, true, 3},
      {"a redacted recording matches data by block", true, clean, 1, 5, 0, 0, 0, 0, true, 3},
      {"a resend more",
       false,
       {{H, 0, 0},
        {D, 0, 0x10},
        {D, 0, 0x10},
        {D, 1, 0x11},
        {D, 1, 0x11},
        {D, 2, 0x12},
        {D, 3, 0x13}},
       6,
       0,
       1,
       0,
       0,
       0,
       true,
       3},
      {"a recorded resend not needed",
       false,
       {{H, 0, 0}, {D, 0, 0x10}, {D, 1, 0x11}, {D, 2, 0x12}, {D, 3, 0x13}},
       5,
       0,
       0,
       1,
       0,
       0,
       true,
       3},
      {"another image",
       false,
       {{H, 0, 0}, {D, 0, 0x10}, {D, 1, 0x11}, {D, 1, 0x11}, {D, 2, 0x12}, {D, 3, 0x77}},
       5,
       0,
       0,
       0,
       1,
       0,
       true,
       3},
      {"a block the recording never saw",
       false,
       {{H, 0, 0},
        {D, 0, 0x10},
        {D, 1, 0x11},
        {D, 1, 0x11},
        {D, 2, 0x12},
        {D, 3, 0x13},
        {D, 4, 0x14}},
       6,
       0,
       0,
       0,
       1,
       0,
       true,
       4},
      {"a command the recording never saw",
       false,
       {{H, 0, 0}, {0x22, 0, 0}},
       1,
       0,
       0,
       0,
       1,
       5,
       false,
       -1},
      {"a run that ends early", false, {{H, 0, 0}, {D, 0, 0x10}}, 2, 0, 0, 0, 0, 4, true, 0},
  };
  for (const ReplayCase& c : cases) {
    // The script is constant and shared, while the position in it and the counters belong to the
    // state, so each row needs its own.
    ReplayState state(std::make_shared<const recording::ReplayScript>(Recorded(c.redacted)));
    EXPECT_EQ(state.script().prologue().size(), 1u) << c.what;
    ReplayStep last;
    // Only the last step is kept; the steps before it show up in the counters alone.
    for (const Live& l : c.live) last = state.Next(Request(l.command, l.block, l.fill));
    const recording::ReplaySummary s = state.Summary();
    EXPECT_EQ(s.requests, c.live.size()) << c.what;
    EXPECT_EQ(s.asRecorded, c.asRecorded) << c.what;
    EXPECT_EQ(s.byBlock, c.byBlock) << c.what;
    EXPECT_EQ(s.resendsAdded, c.added) << c.what;
    EXPECT_EQ(s.resendsLeftOut, c.leftOut) << c.what;
    EXPECT_EQ(s.divergences, c.divergences) << c.what;
    EXPECT_EQ(s.details.size(), c.divergences) << c.what;
    EXPECT_EQ(s.unreached, c.unreached) << c.what;
    // A run that ends early is not faithful even without a divergence, whereas resends more or
    // fewer do not matter.
    EXPECT_EQ(s.Faithful(), c.divergences == 0 && c.unreached == 0) << c.what;
    EXPECT_EQ(last.recorded != nullptr, c.lastAnswered) << c.what;
    if (c.lastAnswerEchoes >= 0) {
      ASSERT_EQ(last.answers.size(), 1u) << c.what;
      const emulator::ReportBytes& a = last.answers[0].report;
      // The shift binds tighter than the or, so this is the index from bytes 1-2. For block 4,
      // which was never recorded, the answer must carry 4, and it is valid only if its checksum
      // fits that index.
      EXPECT_EQ(a[1] << 8 | a[2], c.lastAnswerEchoes) << c.what;
      EXPECT_EQ(a[39], ReportChecksum(a.data(), 39)) << c.what << ": sealed again";
      // The delay counts from the request, not from the start of the recording, so a live run with
      // other timing gets the same wait.
      EXPECT_EQ(last.answers[0].delayUs, 700u) << c.what;
    }
  }
}

// --- Record, then replay, through the whole core ---------------------------


class RecordAndReplay : public EmulatedBusTest {
 protected:
  // The image has 20 * 32 - 5 = 635 bytes: 19 full blocks and a last one of 27, which makes 20
  // data requests. The test's name is part of the path, so tests running side by side do not write
  // to the same file.
  void SetUp() override {
    EmulatedBusTest::SetUp();
    for (int i = 0; i < 20 * 32 - 5; ++i) image_.push_back(static_cast<uint8_t>(i * 31 + 7));
    path_ = ::testing::TempDir() + "tarnix-record-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    EmulatedBusTest::TearDown();
  }

  // One upgrade of the bus's device, observed by `tap` when given.
  RunOutcome Upgrade(CProtocol::ReportTap tap = nullptr, void* context = nullptr) {
    // The view is declared before the run that refers to it and so outlives it.
    PostedView view;
    UpgradeRun run(view, view);
    const FirmwareImage image{image_.data(), static_cast<int32_t>(image_.size())};
    // The locator hands out a pointer into `image_`, not a copy, so the vector must not change
    // while a run is going on.
    run.SetImageLocator([image](FirmwareImage& to) {
      to = image;
      return true;
    });
    if (tap) run.SetReportTap(tap, context);
    // The image locator and the tap have to be in place before this call, which starts the run.
    run.OnUpgrade();
    // A run that found no device ends at once, without posting.
    if (run.Outcome().result != RunOutcome::Result::kNone) return run.Outcome();
    // The end of a started run is posted to the view. It has to be awaited and then delivered
    // before the outcome is read.
    EXPECT_EQ(view.posted->Wait(60000), platform::WaitResult::kSignalled);
    view.Deliver();
    return run.Outcome();
  }

  // Records one upgrade of a device made from `config`; the recording's text.
  std::string Record(const emulator::DeviceConfig& config, RunOutcome& outcome) {
    // The device joins whatever bus is in use; a caller that records more than once has to set up
    // a new bus first.
    AddDevice(config);
    RecordingSink sink(std::fopen(path_.c_str(), "wb"), false);
    ReportTrace trace(sink);
    EXPECT_TRUE(trace.Start());
    recording::Header h;
    h.vendorId = config.vendorId;
    h.productId = config.productId;
    h.serial = "REC1";
    // The source ties the reports seen by the tap to the device just begun in the sink. It is the
    // context the tap is called with.
    void* source = trace.Source(sink.BeginDevice(h));
    outcome = Upgrade(ReportTrace::Tap, source);
    // The trace writes into the sink, so it is closed first. Its count of dropped reports then
    // goes into the ending.
    trace.Close();
    sink.Finish({}, recording::Ending{0, trace.Dropped(), false});
    EXPECT_FALSE(sink.Incomplete());
    // Binary mode keeps the line ends as they were written.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Replays the recording at path_ on a fresh bus; the run's outcome and the
  // device's summary.
  RunOutcome Replay(recording::ReplaySummary& summary) {
    // The recorded device stays behind on the old bus, so the run can find nothing but the replay
    // device.
    bus_ = std::make_shared<emulator::EmulatedBus>();
    platform::UseBus(bus_);
    recording::ReplayEntry entry;
    entry.path = path_;
    entry.familyVendorId = Config().vendorId;
    std::vector<recording::ReplayDeviceConfig> devices;
    std::string error;
    EXPECT_TRUE(recording::ExpandReplay(entry, devices, error)) << error;
    for (const auto& d : devices) {
      // The configuration is captured by reference, so the device has to be made during this call,
      // while the loop variable still exists.
      EXPECT_TRUE(bus_->Add([&d](uint32_t n) {
        return std::make_shared<recording::ReplayDevice>(d, n);
      }));
    }
    const RunOutcome outcome = Upgrade();
    const auto summaries = recording::ReplaySummaries(*bus_);
    EXPECT_EQ(summaries.size(), 1u);
    // The check above does not stop the function, so an empty list must not be indexed.
    if (!summaries.empty()) summary = summaries[0];
    return outcome;
  }

  // The firmware sent by the runs in this fixture, and what the device's memory is compared with.
  std::vector<uint8_t> image_;
  std::string path_;
};

// Faulty devices recorded and replayed: the replay ends as the recorded run
// did, at the same block, and meets no request the recording did not see.
TEST_F(RecordAndReplay, AReplayEndsAsTheRecordedRunEnded) {
  struct Case {
    const char* what;
    std::function<void(emulator::DeviceConfig&)> faults;
    RunOutcome::Result result;
  };
  // A dropped, late, repeated or foreign report at single points is got over, and the run
  // completes. Faults that go on from some point, and the unplug, make it fail. Both kinds of
  // ending have to come out of the replay.
  const Case cases[] = {
      {"clean", [](auto&) {}, RunOutcome::Result::kComplete},
      {"dropped answers", [](auto& c) { c.drop = emulator::FaultRule::At(4); },
       RunOutcome::Result::kComplete},
      {"late, repeated and foreign reports",
       [](auto& c) {
         // The four faults sit at different counts, so they do not fall on the same one.
         c.late = emulator::FaultRule::At(3);
         c.lateMs = 250;
         c.duplicate = emulator::FaultRule::At(6);
         c.unsolicited = emulator::FaultRule::At(8);
         c.garbage = emulator::FaultRule::At(9);
       },
       RunOutcome::Result::kComplete},
      {"a dead device", [](auto& c) { c.drop = emulator::FaultRule::From(7); },
       RunOutcome::Result::kFailed},
      {"an unplug", [](auto& c) { c.unplug = emulator::FaultRule::At(12); },
       RunOutcome::Result::kFailed},
      {"failed writes", [](auto& c) { c.writeFail = emulator::FaultRule::From(5); },
       RunOutcome::Result::kFailed},
      {"a refused block, no echo",
       [](auto& c) {
         // With zero in place of the block index, the answers do not say which block was refused;
         // the replay must still fail at the same one.
         c.echo = emulator::EchoKind::kZero;
         c.reject = emulator::FaultRule::From(10);
       },
       RunOutcome::Result::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bus for each case, or the device of the case before would still be there to be found.
    bus_ = std::make_shared<emulator::EmulatedBus>();
    platform::UseBus(bus_);
    emulator::DeviceConfig config = Config();
    config.latencyMs = 1;
    c.faults(config);
    RunOutcome recorded;
    Record(config, recorded);
    // If the recorded run did not end as the case intends, comparing a replay with it would prove
    // nothing, so the test stops here.
    ASSERT_EQ(recorded.result, c.result);
    recording::ReplaySummary summary;
    const RunOutcome replayed = Replay(summary);
    EXPECT_EQ(replayed.result, recorded.result);
    EXPECT_EQ(replayed.failure.has_value(), recorded.failure.has_value());
    // The check above goes on after a mismatch, so both values are tested before they are read.
    if (replayed.failure && recorded.failure) {
      EXPECT_EQ(replayed.failure->block, recorded.failure->block);
      EXPECT_EQ(replayed.failure->lastAttempt, recorded.failure->lastAttempt);
      EXPECT_EQ(replayed.failure->systemCode, recorded.failure->systemCode);
    }
    // Resends are deliberately not compared: their number depends on the host's timing and may
    // differ between two good runs.
    EXPECT_EQ(summary.divergences, 0u) << recording::ReplaySummaryText(summary);
    EXPECT_EQ(summary.unreached, 0u) << recording::ReplaySummaryText(summary);
    // This serial was written into the recording's header only, so it shows that the summary's
    // identity comes from the file.
    EXPECT_EQ(summary.serial, "REC1");
  }
}

// A redacted recording holds no byte of the image, and replays the run all
// the same: its data requests match by block.
TEST_F(RecordAndReplay, ARedactedRecordingHoldsNoImageAndStillReplays) {
  const emulator::DeviceConfig config = Config();
  AddDevice(config);
  {
    // The second argument asks for redaction. The header made below does not mention it, yet the
    // one read back does, so the sink marks it.
    RecordingSink sink(std::fopen(path_.c_str(), "wb"), true);
    ReportTrace trace(sink);
    ASSERT_TRUE(trace.Start());
    recording::Header h;
    h.vendorId = config.vendorId;
    h.productId = config.productId;
    void* source = trace.Source(sink.BeginDevice(h));
    ASSERT_EQ(Upgrade(ReportTrace::Tap, source).result, RunOutcome::Result::kComplete);
    // The trace ends before the sink is finished, and both are gone before the file is read.
    trace.Close();
    sink.Finish({}, recording::Ending{});
  }
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  recording::Recording r;
  std::string error;
  ASSERT_TRUE(recording::Parse(text.str(), r, error)) << error;
  ASSERT_EQ(r.devices.size(), 1u);
  EXPECT_TRUE(r.devices[0].header.redacted);
  int data = 0;
  for (const auto& e : r.devices[0].events) {
    // Received reports and the header request are passed over; only data requests carry the image.
    if (!e.outgoing || e.report.bytes[0] != CProtocolMQ84::kDataCommand) continue;
    ++data;
    for (int i = 4; i < 36; ++i) ASSERT_EQ(e.report.bytes[i], 0) << "block bytes kept";
  }
  // 635 bytes in blocks of 32 make 20 requests. Without this count the loop above would also pass
  // on a recording with no data requests at all.
  EXPECT_EQ(data, 20);

  recording::ReplaySummary summary;
  EXPECT_EQ(Replay(summary).result, RunOutcome::Result::kComplete);
  EXPECT_TRUE(summary.redacted);
  // The live requests carry image bytes where the recording has zeros, so the 20 blocks can be
  // matched by their index only. More than 20 is allowed.
  EXPECT_GE(summary.byBlock, 20u);
  EXPECT_EQ(summary.divergences, 0u) << recording::ReplaySummaryText(summary);
}

// A recording file that takes no line (here: opened for reading only) costs
// the recording, never the run: the upgrade completes and the recording
// says it is incomplete.
TEST_F(RecordAndReplay, AFileThatCannotBeWrittenNeverStopsTheRun) {
  // The device is kept to compare, at the end, the image it received.
  const auto device = AddDevice(Config());
  { std::ofstream(path_) << ""; }
  // The empty file is made first because opening for reading fails when there is none; a stream
  // opened this way then refuses every write.
  RecordingSink sink(std::fopen(path_.c_str(), "rb"), false);
  ReportTrace trace(sink);
  ASSERT_TRUE(trace.Start());
  void* source = trace.Source(sink.BeginDevice(recording::Header{}));
  EXPECT_EQ(Upgrade(ReportTrace::Tap, source).result, RunOutcome::Result::kComplete);
  trace.Close();
  // The ending passed in says the recording is not incomplete. The sink must report the opposite
  // from its own failed writes.
  sink.Finish({}, recording::Ending{0, trace.Dropped(), false});
  EXPECT_TRUE(sink.Incomplete());
  EXPECT_FALSE(sink.ErrorText().empty());
  EXPECT_EQ(device->Record().image, image_);
}

// A recording that cannot be read, or is not one, is refused with the file's
// name and the reason; no device is made.
TEST(ReplayFile, AFileThatIsNotARecordingIsRefused) {
  const std::string path = ::testing::TempDir() + "tarnix-not-a-recording.jsonl";
  {
    std::ofstream f(path);
    // Valid JSON with a known format but without a device number, so it is the content that is
    // refused, not the syntax.
    f << "{\"event\":\"header\",\"format\":1}\n";
  }
  struct Case {
    std::string path;
    const char* said;
  };
  // Three different refusals: by content, by a missing file and by the kind of file. Some systems
  // let a directory be opened for reading, so it needs a check of its own.
  const Case cases[] = {
      {path, "line 1: \"device\""},
      {::testing::TempDir() + "tarnix-no-such-file.jsonl", "cannot be opened"},
      {::testing::TempDir(), "not a regular file"},
  };
  for (const Case& c : cases) {
    recording::ReplayEntry entry;
    entry.path = c.path;
    std::vector<recording::ReplayDeviceConfig> devices;
    std::string error;
    EXPECT_FALSE(recording::ExpandReplay(entry, devices, error)) << c.path;
    // The error repeats the option with its path, which tells the user which of several entries
    // was wrong.
    EXPECT_NE(error.find("replay=" + c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_TRUE(devices.empty());
  }
  std::remove(path.c_str());
}

}  // namespace
