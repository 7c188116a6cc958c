#include "commands.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "app/message_loop.h"
#include "app/upgrade_run.h"
#include "devices/device_table.h"
#include "devices/family.h"
#include "identity.h"
#include "json_writer.h"
#include "output.h"
#include "platform/last_error.h"
#include "platform/system_error_text.h"
#include "platform/text.h"
#include "reasons.h"
#include "recorder.h"
#include "replay_report.h"
#include "report_log.h"
#include "sha256.h"
#include "system.h"
#include "terminal_view.h"

namespace {

std::atomic<MessageLoop*> g_loop{nullptr};
std::atomic<bool> g_interrupted{false};

// --- The image -------------------------------------------------------------

struct Image {
  std::vector<uint8_t> fileBytes;  // --image; empty for the built-in firmware
  FirmwareImage image;
  std::string sha256;
  int Blocks() const { return (image.size + kImageBlockSize - 1) / kImageBlockSize; }
};

// The image a run sends: --image read once and bounded, or the built-in one.
bool LoadImage(const Arguments& args, Image& loaded, std::string& error) {
  if (args.image) {
    if (!sys::ReadBoundedFile(*args.image, static_cast<size_t>(kMaxImageSize), loaded.fileBytes,
                              error)) {
      error = "--image " + error;
      return false;
    }
    loaded.image.data = loaded.fileBytes.data();
    loaded.image.size = static_cast<int32_t>(loaded.fileBytes.size());
  } else if (!LocateEmbeddedImage(loaded.image)) {
    error = "the built-in firmware image is not available";
    return false;
  }
  loaded.sha256 = Sha256Hex(loaded.image.data, static_cast<size_t>(loaded.image.size));
  return true;
}

// --- The last line -----------------------------------------------------------

// The program's last line on standard error and, with --json, the summary
// event; returns `status`.
int Finish(const Arguments& args, int status, const std::string& message, const char* code,
           size_t devices, size_t complete) {
  if (args.json) {
    JsonLine line("summary");
    line.Add("exit_status", status).Add("message", message);
    if (code) line.Add("reason", code);
    line.Add("devices", static_cast<int64_t>(devices))
        .Add("complete", static_cast<int64_t>(complete));
    out::OutputLine(line.Text());
  }
  out::LastLine(message);
  return status;
}

void PrintDeviceList(const std::vector<const Device*>& devices) {
  for (const Device* d : devices) {
    out::ErrorLine("  " + d->path + "  " + d->Ids() + "  serial=" + d->serial +
                   "  location=" + d->location + "  name=" + d->productName);
  }
}

// --- Choosing the devices ----------------------------------------------------

// Waits (up to --wait) until the devices asked for are present: --count of
// them with --all, at least one otherwise. Reacts to a new device node at
// once through the device watch; an emulated bus is looked at every 20 ms.
Inventory WaitForDevices(const Arguments& args, const CommandContext& context) {
  const uint64_t deadline =
      platform::MonotonicMs() + static_cast<uint64_t>(args.waitSeconds.value_or(0)) * 1000;
  std::unique_ptr<sys::DeviceWatch> watch;
  uint64_t lastScanMs = 0;
  for (;;) {
    Inventory inventory = TakeInventory();
    lastScanMs = platform::MonotonicMs();
    const size_t present = Matching(inventory, FilterOf(args)).size();
    const size_t wanted = args.count.value_or(1);
    if (present >= wanted || lastScanMs >= deadline || g_interrupted.load()) return inventory;
    if (!watch) watch = std::make_unique<sys::DeviceWatch>();
    // Between node events the bus is looked at again once a second, as a
    // safety net; an emulated bus has no nodes and is looked at often.
    const uint32_t pollMs = context.emulated ? 20 : 1000;
    const uint64_t left = deadline - platform::MonotonicMs();
    watch->Wait(static_cast<uint32_t>(left < pollMs ? left : pollMs));
  }
}

struct Choice {
  std::vector<Device> devices;  // to upgrade
  int refusal = -1;             // an exit status when nothing is to be done
};

// With --all: refuses a batch that does not match --count or that the
// device table cannot serve whole; -1 when the batch may run.
int RefuseBatch(const Arguments& args, const Inventory& inventory,
                const std::vector<const Device*>& matching) {
  if (args.count && matching.size() < *args.count) {
    out::ErrorLine(std::to_string(matching.size()) + " of " + std::to_string(*args.count) +
                   " devices came" + (args.waitSeconds ? " by the deadline" : ""));
    return Finish(args, exit_status::kNotConnected, out::Utf8(kMsgNotConnected),
                  matching.empty() ? reason::kNotFound : reason::kCountMismatch, matching.size(),
                  0);
  }
  if (args.count && matching.size() > *args.count) {
    out::ErrorLine(std::to_string(matching.size()) + " devices present, --count expects " +
                   std::to_string(*args.count) + "; nothing was written");
    PrintDeviceList(matching);
    return Finish(args, exit_status::kFailed, out::Utf8(kMsgFailed), reason::kCountMismatch,
                  matching.size(), 0);
  }
  if (inventory.Overflows()) {
    // A partial batch would leave devices untouched behind a success.
    out::ErrorLine(std::to_string(inventory.devices.size()) + " supported devices found (" +
                   std::to_string(inventory.interfaceCount) +
                   " HID interfaces); one run serves at most " +
                   std::to_string(DeviceTable::kCapacity) + " HID interfaces; nothing was written");
    return Finish(args, exit_status::kFailed, out::Utf8(kMsgFailed), reason::kTooManyDevices,
                  inventory.devices.size(), 0);
  }
  return -1;
}

// Without --all: refuses several devices and no single choice, and a device
// beyond what the table of one run holds; -1 when the device may run.
int RefuseSingle(const Arguments& args, const Inventory& inventory,
                 const std::vector<const Device*>& matching) {
  if (matching.size() > 1) {
    out::ErrorLine(std::to_string(matching.size()) + " supported devices " +
                   (args.Chosen() ? "match" : "are present") + "; nothing was written:");
    PrintDeviceList(matching);
    return Finish(args, exit_status::kUsage,
                  "Choose one device with --device PATH, --serial SERIAL or --port LOCATION, or "
                  "all with --all.",
                  reason::kAmbiguous, matching.size(), 0);
  }
  // The table holds interfaces, not devices: what counts is the interface
  // the run would open (the one --device names).
  if (matching.size() == 1 && !AsChosen(*matching.front(), FilterOf(args)).inTable) {
    out::ErrorLine(AsChosen(*matching.front(), FilterOf(args)).Label() + ": beyond the " +
                   std::to_string(DeviceTable::kCapacity) + " HID interfaces one run can serve (" +
                   std::to_string(inventory.interfaceCount) + " present); nothing was written");
    return Finish(args, exit_status::kFailed, out::Utf8(kMsgFailed), reason::kTooManyDevices,
                  inventory.devices.size(), 0);
  }
  return -1;
}

// Nothing matches: say what is present instead.
int RefuseNoMatch(const Arguments& args, const Inventory& inventory) {
  if (args.Chosen() && !inventory.devices.empty()) {
    out::ErrorLine("no supported device matches; present are:");
    std::vector<const Device*> all;
    for (const Device& d : inventory.devices) all.push_back(&d);
    PrintDeviceList(all);
  } else {
    out::ErrorLine("no supported device found");
  }
  return Finish(args, exit_status::kNotConnected, out::Utf8(kMsgNotConnected), reason::kNotFound, 0,
                0);
}

Choice ChooseDevices(const Arguments& args, const Inventory& inventory) {
  Choice choice;
  const std::vector<const Device*> matching = Matching(inventory, FilterOf(args));
  if (g_interrupted.load()) {
    choice.refusal =
        Finish(args, exit_status::kInterrupted, "Interrupted before any device was touched.",
               reason::kInterrupted, matching.size(), 0);
    return choice;
  }
  choice.refusal =
      args.all ? RefuseBatch(args, inventory, matching) : RefuseSingle(args, inventory, matching);
  if (choice.refusal < 0 && matching.empty()) choice.refusal = RefuseNoMatch(args, inventory);
  if (choice.refusal >= 0) return choice;
  for (const Device* d : matching) choice.devices.push_back(AsChosen(*d, FilterOf(args)));
  return choice;
}

// --- The runs ------------------------------------------------------------------

// One device's upgrade: its identity, its view and its run.
struct Job {
  Job(MessageLoop& loop, TerminalView::Style style, Device d, int totalBlocks,
      std::function<void(Job&)> report)
      : device(std::move(d)),
        view(loop, style, device, totalBlocks, [this, report] { report(*this); }),
        run(view) {
    view.Attach(run);
    run.SetDevicePath(device.openPath);
  }
  const Device device;
  TerminalView view;
  UpgradeRun run;
  bool reported = false;
};

// A device's result line, and its JSON result event, as soon as it is in.
void ReportResult(Job& job, const Arguments& args, const Image& image) {
  if (job.reported) return;
  job.reported = true;
  const RunOutcome& o = job.run.Outcome();
  const Explanation e = Explain(o);
  const bool ready = o.result == RunOutcome::Result::kReady;
  const std::string message = ready ? kMsgReady : out::Utf8(job.view.Message());
  job.view.DrawState(e.code ? e.code : ready ? "ready" : "complete");
  if (args.json) {
    JsonLine line("result");
    AddIdentity(line, job.device);
    line.Add("result", e.code == nullptr ? (ready ? "ready" : "complete") : "failed");
    if (e.code) line.Add("reason", e.code).Add("detail", e.detail);
    if (e.block) line.Add("block", *e.block);
    if (e.attempts) line.Add("attempts", *e.attempts);
    if (e.systemCode) line.Add("system_error", static_cast<int64_t>(*e.systemCode));
    line.Add("message", message)
        .Add("image_size", static_cast<int64_t>(image.image.size))
        .Add("image_sha256", image.sha256);
    const double seconds = job.view.TransferSeconds();
    if (seconds >= 0) line.AddSeconds("seconds", seconds);
    out::OutputLine(line.Text());
  }
  std::string text = job.device.Label() + ": " + message;
  if (e.code) text += " (" + e.detail + ")";
  out::ErrorLine(text);
  if (args.verbose && !e.channelText.empty()) {
    out::ErrorLine(job.device.Label() + ": channel: " + e.channelText);
  }
}

void AnnounceStart(const Job& job, const Arguments& args, const Image& image) {
  const Device& d = job.device;
  if (args.json) {
    JsonLine line("start");
    AddIdentity(line, d);
    line.Add("interfaces", d.interfaces)
        .Add("image_size", static_cast<int64_t>(image.image.size))
        .Add("image_sha256", image.sha256)
        .Add("dry_run", args.dryRun);
    out::OutputLine(line.Text());
  }
  out::ErrorLine(d.Label() + ": " + (args.dryRun ? "checking" : "upgrading") + " " + d.Ids() +
                 " serial=" + d.serial + " location=" + d.location + " name=" + d.productName);
}

// Starts every run, waits for every result; on an interrupt asks each run to
// stop after the report in flight and still waits for its result. True when
// interrupted.
bool RunJobs(MessageLoop& loop, std::vector<std::unique_ptr<Job>>& jobs, const Arguments& args,
             const Image& image, ReportTrace* trace, CommandRecorder& recorder) {
  for (auto& job : jobs) {
    recorder.AttachTaps(job->run, trace ? trace->Source(job->device.Label()) : nullptr,
                        recorder.BeginDevice(job->device, image.image.size, image.sha256));
    AnnounceStart(*job, args, image);
    if (args.dryRun) {
      job->run.Probe();
      ReportResult(*job, args, image);
    } else {
      job->run.OnUpgrade();
    }
  }
  auto allIn = [&] {
    for (const auto& job : jobs) {
      if (!job->reported) return false;
    }
    return true;
  };
  // Every result in before an interrupt: the batch ended as it would have.
  if (loop.RunUntil(allIn)) return false;
  for (auto& job : jobs) job->run.Stop();
  loop.RunUntil(allIn, false);
  return true;
}

// The batch's exit status and last line from each device's result.
int Conclude(const Arguments& args, const std::vector<std::unique_ptr<Job>>& jobs,
             bool interrupted) {
  size_t complete = 0;
  size_t denied = 0;
  size_t busy = 0;
  int single = exit_status::kComplete;
  std::string singleMessage;
  const char* singleCode = nullptr;
  for (const auto& job : jobs) {
    const RunOutcome& outcome = job->run.Outcome();
    const Explanation e = Explain(outcome);
    const int status = ExitStatusOf(outcome, e);
    if (e.code == nullptr) ++complete;
    if (status == exit_status::kNoPermission) ++denied;
    if (status == exit_status::kBusy) ++busy;
    single = status;
    singleCode = e.code;
    singleMessage = out::Utf8(job->view.Message());
  }
  out::CloseBoard();
  const size_t n = jobs.size();
  // A batch whose every device completed before the stop took effect holds
  // the image everywhere: it is complete, interrupt or not.
  if (interrupted && complete < n) {
    return Finish(args, exit_status::kInterrupted, out::Utf8(kMsgFailed), reason::kInterrupted, n,
                  complete);
  }
  if (complete == n) {
    return Finish(args, exit_status::kComplete, args.dryRun ? kMsgReady : out::Utf8(kMsgComplete),
                  nullptr, n, n);
  }
  if (denied == n) {
    return Finish(args, exit_status::kNoPermission, out::Utf8(kMsgNotConnected),
                  reason::kNoPermission, n, 0);
  }
  if (busy == n) {
    return Finish(args, exit_status::kBusy, out::Utf8(kMsgNotConnected), reason::kDeviceBusy, n, 0);
  }
  if (n == 1) {
    // One device: its own status, and the run's own message.
    return Finish(args, single, singleMessage.empty() ? out::Utf8(kMsgFailed) : singleMessage,
                  singleCode, n, complete);
  }
  // A batch of found devices that did not all complete has failed, whatever
  // each device's reason.
  return Finish(args, exit_status::kFailed, out::Utf8(kMsgFailed), nullptr, n, complete);
}

}  // namespace

void InterruptUpgrade() {
  g_interrupted.store(true);
  if (MessageLoop* loop = g_loop.load()) loop->Interrupt();
}

int ListCommand(const Arguments& args) {
  const Inventory inventory = TakeInventory(&g_interrupted);
  const size_t tableSize = static_cast<size_t>(DeviceTable::kCapacity);
  for (const Device& d : inventory.devices) {
    if (g_interrupted.load()) break;
    if (args.json) {
      JsonLine line("device");
      AddIdentity(line, d);
      line.Add("interfaces", d.interfaces).Add("in_table", d.inTable);
      out::OutputLine(line.Text());
      continue;
    }
    out::OutputLine(d.path + "  " + d.Ids() + "  serial=" + d.serial + "  location=" + d.location +
                    "  name=" + d.productName);
    for (size_t i = 1; i < d.interfaces.size(); ++i) {
      out::OutputLine("    interface " + d.interfaces[i]);
    }
    if (!d.inTable) {
      out::OutputLine("    beyond the device table: not served by an upgrade run");
    }
  }
  if (g_interrupted.load()) {
    out::LastLine("Interrupted.");
    return exit_status::kInterrupted;
  }
  if (inventory.Overflows()) {
    out::ErrorLine(std::to_string(inventory.interfaceCount) +
                   " supported HID interfaces present; one run serves at most " +
                   std::to_string(tableSize));
  }
  if (inventory.devices.empty()) out::ErrorLine("No supported device found.");
  return out::OutputFailed() ? exit_status::kOutputFailed : exit_status::kComplete;
}

int UpgradeCommand(const Arguments& args, const CommandContext& context) {
  Image image;
  std::string error;
  if (!LoadImage(args, image, error)) {
    out::LastLine("tarnix-upgrade-cli: " + error);
    return exit_status::kUsage;
  }
  // Opened before any device is looked for: a file that cannot be written
  // is said at once, and nothing is touched.
  CommandRecorder recorder;
  if (args.record && !recorder.Open(*args.record, args.recordRedact, error)) {
    out::LastLine("tarnix-upgrade-cli: --record " + error);
    return exit_status::kUsage;
  }

  MessageLoop loop;
  if (!loop.Valid()) {
    return SetUpFailed(args, "tarnix-upgrade-cli: no message loop (" +
                                 platform::SystemErrorText(platform::LastSystemError()) + ")");
  }
  g_loop.store(&loop);
  struct LoopReset {
    ~LoopReset() { g_loop.store(nullptr); }
  } loopReset;
  if (g_interrupted.load()) loop.Interrupt();

  const Inventory inventory = WaitForDevices(args, context);
  Choice choice = ChooseDevices(args, inventory);
  if (choice.refusal >= 0) return choice.refusal;

  TerminalView::Style style;
  style.json = args.json;
  style.quiet = args.quiet;
  const bool board = !args.json && !args.quiet && out::StderrIsTerminal();
  if (board) out::OpenBoard(static_cast<int>(choice.devices.size()));
  // --verbose: every report, through a bounded queue that a stalled standard
  // error cannot hold up. Made before the runs, so that it outlives them.
  StderrTraceSink traceSink;
  std::unique_ptr<ReportTrace> trace;
  if (args.verbose) {
    trace = std::make_unique<ReportTrace>(traceSink);
    if (!trace->Start()) {
      out::ErrorLine("trace: could not be started; reports are not shown");
      trace.reset();
    }
  }
  std::vector<std::unique_ptr<Job>> jobs;
  for (size_t i = 0; i < choice.devices.size(); ++i) {
    style.boardRow = board ? static_cast<int>(i) : -1;
    jobs.push_back(
        std::make_unique<Job>(loop, style, std::move(choice.devices[i]), image.Blocks(),
                              [&args, &image](Job& job) { ReportResult(job, args, image); }));
    jobs.back()->run.UseDiscovery(inventory.interfaces);
    FirmwareImage shared = image.image;
    jobs.back()->run.SetImageLocator([shared](FirmwareImage& to) {
      to = shared;
      return true;
    });
  }
  const bool interrupted = RunJobs(loop, jobs, args, image, trace.get(), recorder);
  if (trace) {
    traceSink.Finishing();
    trace->Close();
    if (const std::string dropped = DroppedReportsLine(*trace); !dropped.empty()) {
      out::ErrorLine(dropped);
    }
  }
  if (recorder.Active()) {
    std::vector<recording::Outcome> outcomes;
    for (const auto& job : jobs) {
      const bool ready = job->run.Outcome().result == RunOutcome::Result::kReady;
      outcomes.push_back(RecordedOutcome(
          job->run.Outcome(), ready ? kMsgReady : out::Utf8(job->view.Message())));
    }
    recorder.Finish(outcomes, args.json);
  }
  if (context.emulated) ReportReplays(args.json);
  return Conclude(args, jobs, interrupted);
}

int SetUpFailed(const Arguments& args, const std::string& why) {
  if (args.command != Arguments::Command::kUpgrade) {
    out::LastLine(why);
    return exit_status::kFailed;
  }
  out::ErrorLine(why);
  return Finish(args, exit_status::kFailed, out::Utf8(kMsgFailed), reason::kNotStarted, 0, 0);
}

int VersionCommand() {
  FirmwareImage firmware;
  char text[128];
  std::snprintf(text, sizeof text, "tarnix-upgrade-cli %s (vendor 0x%04x)", TARNIX_VERSION,
                devices::kFamilyVendorId);
  out::OutputLine(text);
  if (LocateEmbeddedImage(firmware)) {
    out::OutputLine("firmware " + std::to_string(firmware.size) + " bytes, SHA-256 " +
                    Sha256Hex(firmware.data, static_cast<size_t>(firmware.size)));
  } else {
    out::OutputLine("firmware: not available");
  }
  return out::OutputFailed() ? exit_status::kOutputFailed : exit_status::kComplete;
}
