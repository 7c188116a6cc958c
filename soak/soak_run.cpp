/*
 * Runs one upgrade against an emulated device and classifies how it ended. OneRun installs a new
 * bus, starts the upgrade and waits for the call that the view receives through Post. It then runs
 * that call on its own thread, which delivers the final message, and compares the device's record
 * with the image. The native bus is put back at the end, whatever the outcome.
 */
#include "soak_run.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "app/run_report.h"
#include "app/run_explanation.h"
#include "app/upgrade_run.h"
#include "emulator/emulated_bus.h"
#include "platform/backend_select.h"

namespace {

using Clock = std::chrono::steady_clock;

// The front end: no window; the worker's hand-over is handed to the main
// thread through an event, as a message loop would deliver it.
class HeadlessView : public RunObserver, public RunThread {
 public:
  void Progress(int, int) override {}
  void Finished(const RunOutcome& outcome) override { messages.emplace_back(MessageOf(outcome)); }
  void StartTicks(uint32_t, std::function<void()>) override {}
  void StopTicks() override {}
  // Stores the call before setting the event, so a woken WaitPosted finds it in place. There is
  // one slot, enough for the single call OneRun takes.
  void Post(std::function<void()> call) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call_ = std::move(call);
    }
    posted_->Set();
  }
  // Returns false, leaving `call` untouched, when nothing is posted within guardMs.
  bool WaitPosted(uint32_t guardMs, std::function<void()>& call) {
    if (posted_->Wait(guardMs) != platform::WaitResult::kSignalled) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    call = std::move(call_);
    return true;
  }

  std::vector<std::u16string> messages;

 private:
  std::mutex mutex_;
  std::function<void()> call_;
  std::unique_ptr<platform::Event> posted_ =
      platform::Event::Create(platform::Event::Mode::kAutoReset);
};

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompleted:
      return "completed";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kWrongImage:
      return "completed with a different image";
    case Outcome::kOtherMessage:
      return "ended with an unexpected message";
    case Outcome::kHang:
      return "no end within the guard";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

RunResult OneRun(const emulator::DeviceConfig& config, const FirmwareImage& image,
                 uint32_t guardMs) {
  auto bus = std::make_shared<emulator::EmulatedBus>();
  // UpgradeRun is not handed a bus, so this one must be selected before the run starts.
  platform::UseBus(bus);
  auto device = bus->AddDevice(config);
  HeadlessView view;
  RunResult result;
  {
    // The view is declared outside this scope, so it outlives the run that refers to it.
    UpgradeRun run(view, view);
    run.SetImageLocator([image](FirmwareImage& to) {
      to = image;
      return true;
    });
    const auto start = Clock::now();
    run.OnUpgrade();
    std::function<void()> finish;
    // A message already present means the run ended inside OnUpgrade; waiting for a post would
    // then use up the guard and look like a hang.
    if (!view.messages.empty()) {
      result.outcome = Outcome::kOtherMessage;  // nothing started
    } else if (!view.WaitPosted(guardMs, finish)) {
      result.outcome = Outcome::kHang;
      // The posted call is never run here, so the time and the counters keep their zeros.
      run.Shutdown();  // stop after the report in flight, so that the soak goes on
    } else {
      finish();
      // The time includes the finishing call, not just the transfer.
      result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const auto record = device->Record();
      result.writes = record.writeCalls;
      result.rejected = record.rejected;
      result.lostSilently = record.lostSilently;
      result.answersDropped = record.answersDropped;
      result.answersRepeated = record.answersRepeated;
      result.answersLate = record.answersLate;
      result.answersCorrupted = record.answersCorrupted;
      result.reason = Explain(run.Outcome()).detail;
      result.longestAnswerMs = record.longestAnswerMs;
      result.unplugged = record.unplugs > 0;
      // Exactly one message is expected; none, or a second one, counts as an unexpected end even
      // if the image matches.
      if (view.messages.size() != 1) {
        result.outcome = Outcome::kOtherMessage;
      } else if (view.messages[0] == kMsgComplete) {
        // The sizes are compared first, so memcmp never reads past the image and a partly written
        // device counts as a wrong image.
        const bool exact = record.image.size() == static_cast<size_t>(image.size) &&
                           std::memcmp(record.image.data(), image.data, record.image.size()) == 0;
        result.outcome = exact ? Outcome::kCompleted : Outcome::kWrongImage;
      } else if (view.messages[0] == kMsgFailed) {
        result.outcome = Outcome::kFailed;
      } else {
        result.outcome = Outcome::kOtherMessage;
      }
    }
  }
  // Done after the inner scope has destroyed the run, so the bus does not change under it.
  platform::UseBus(platform::MakeNativeBus());
  return result;
}
