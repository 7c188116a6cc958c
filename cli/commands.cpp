#include "commands.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "app/message_loop.h"
#include "app/upgrade_run.h"
#include "devices/device_table.h"
#include "devices/enumerate.h"
#include "devices/family.h"
#include "command_loop.h"
#include "identity.h"
#include "json_writer.h"
#include "output.h"
#include "base/text.h"
#include "reasons.h"
#include "recorder.h"
#include "verdict.h"
#include "replay_report.h"
#include "report_log.h"
#include "sha256.h"
#include "platform/program_system.h"
#include "terminal_view.h"
#include "upgrade_job.h"

namespace {

std::atomic<MessageLoop*> g_loop{nullptr};
std::atomic<bool> g_interrupted{false};

// --- The verdicts ------------------------------------------------------------

// An upgrade's verdict once its devices were looked for.
Verdict RunVerdict(int status, const std::string& message, const char* reason, size_t devices,
                   size_t complete) {
  Verdict v;
  v.status = status;
  v.reason = reason;
  v.lastLine = message;
  v.devices = devices;
  v.complete = complete;
  v.batchLine = true;
  return v;
}

void AddDeviceLines(Verdict& v, const std::vector<const Device*>& devices) {
  for (const Device* d : devices) {
    v.explanation.push_back("  " + d->path + "  " + d->Ids() + "  serial=" + d->serial +
                            "  location=" + d->location + "  name=" + d->productName);
  }
}

std::vector<const Device*> AllOf(const Inventory& inventory) {
  std::vector<const Device*> all;
  for (const Device& d : inventory.devices) all.push_back(&d);
  return all;
}

// --- Choosing the devices ----------------------------------------------------

// "Waiting up to 30 s for 4 supported devices (1 present)..."
std::string WaitingLine(const Arguments& args, size_t present) {
  std::string what = "a supported device";
  if (args.count) {
    what = std::to_string(*args.count) + " supported devices (" + std::to_string(present) +
           " present)";
  } else if (args.all) {
    what = "supported devices";
  } else if (args.device) {
    what = "the device " + *args.device;
  } else if (args.serial && args.port) {
    what = "the supported device with serial number " + *args.serial + " at " + *args.port;
  } else if (args.serial) {
    what = "the supported device with serial number " + *args.serial;
  } else if (args.port) {
    what = "a supported device at " + *args.port;
  }
  return "Waiting up to " + std::to_string(args.waitSeconds.value_or(0)) + " s for " + what + "...";
}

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
    if (!watch) {
      // Someone at a terminal sees what the program waits for.
      if (out::StderrIsTerminal()) out::ErrorLine(WaitingLine(args, present));
      watch = std::make_unique<sys::DeviceWatch>();
    }
    // Between node events the bus is looked at again once a second, as a
    // safety net; an emulated bus has no nodes and is looked at often.
    const uint32_t pollMs = context.emulated ? 20 : 1000;
    const uint64_t left = deadline - platform::MonotonicMs();
    watch->Wait(static_cast<uint32_t>(left < pollMs ? left : pollMs));
  }
}

struct Choice {
  std::vector<Device> devices;     // to upgrade
  std::optional<Verdict> refusal;  // when nothing is to be done
};

// With --all: refuses a batch that does not match --count or that the
// device table cannot serve whole; none when the batch may run.
std::optional<Verdict> BatchRefusal(const Arguments& args, const Inventory& inventory,
                                    const std::vector<const Device*>& matching) {
  if (args.count && matching.size() < *args.count) {
    // The fixture's slots that stayed empty: those not among the present.
    Verdict v = RunVerdict(exit_status::kNotConnected, out::Utf8(kMsgNotConnected),
                           matching.empty() ? reason::kNotFound : reason::kCountMismatch,
                           matching.size(), 0);
    v.explanation.push_back(
        std::to_string(matching.size()) + " of " + std::to_string(*args.count) + " devices came" +
        (args.waitSeconds ? " by the deadline" : "") + ", " +
        std::to_string(*args.count - matching.size()) + " missing; nothing was written" +
        (matching.empty() ? "." : ". Present are:"));
    AddDeviceLines(v, matching);
    return v;
  }
  if (args.count && matching.size() > *args.count) {
    Verdict v = RunVerdict(exit_status::kFailed, out::Utf8(kMsgFailed), reason::kCountMismatch,
                           matching.size(), 0);
    v.explanation.push_back(std::to_string(matching.size()) +
                            " devices are present, --count expects " +
                            std::to_string(*args.count) + "; nothing was written.");
    AddDeviceLines(v, matching);
    return v;
  }
  if (inventory.Overflows()) {
    // A partial batch would leave devices untouched behind a success.
    Verdict v = RunVerdict(exit_status::kFailed, out::Utf8(kMsgFailed), reason::kTooManyDevices,
                           inventory.devices.size(), 0);
    v.explanation.push_back(
        std::to_string(inventory.devices.size()) + " supported devices found (" +
        std::to_string(inventory.interfaceCount) + " HID interfaces); one run serves at most " +
        std::to_string(DeviceTable::kCapacity) + " HID interfaces; nothing was written.");
    return v;
  }
  return std::nullopt;
}

// Without --all: refuses several devices and no single choice, and a device
// beyond what the table of one run holds; none when the device may run.
std::optional<Verdict> SingleRefusal(const Arguments& args, const Inventory& inventory,
                                     const std::vector<const Device*>& matching) {
  if (matching.size() > 1) {
    Verdict v = RunVerdict(exit_status::kUsage,
                           "Choose one device with --device PATH, --serial SERIAL or --port "
                           "LOCATION, or all with --all.",
                           reason::kAmbiguous, matching.size(), 0);
    v.explanation.push_back(std::to_string(matching.size()) + " supported devices " +
                            (args.Chosen() ? "match" : "are present") + "; nothing was written:");
    AddDeviceLines(v, matching);
    return v;
  }
  // The table holds interfaces, not devices: what counts is the interface
  // the run would open (the one --device names).
  const Device* chosen = matching.size() == 1 ? matching.front() : nullptr;
  if (chosen && !AsChosen(*chosen, FilterOf(args)).inTable) {
    Verdict v = RunVerdict(exit_status::kFailed, out::Utf8(kMsgFailed), reason::kTooManyDevices,
                           inventory.devices.size(), 0);
    v.explanation.push_back(AsChosen(*chosen, FilterOf(args)).Label() +
                            ": not served: one run serves at most " +
                            std::to_string(DeviceTable::kCapacity) + " HID interfaces (" +
                            std::to_string(inventory.interfaceCount) +
                            " present); nothing was written.");
    return v;
  }
  return std::nullopt;
}

// True when the system gave no location for any device present (Wine's HID
// stack, for one): --port then cannot match anything.
bool NoLocationKnown(const Inventory& inventory) {
  for (const Device& d : inventory.devices) {
    if (!d.location.empty()) return false;
    for (const auto& location : d.interfaceLocations) {
      if (!location.empty()) return false;
    }
  }
  return true;
}

// Nothing matches: say what is present instead.
Verdict NoMatch(const Arguments& args, const Inventory& inventory) {
  Verdict v = RunVerdict(exit_status::kNotConnected, out::Utf8(kMsgNotConnected),
                         reason::kNotFound, 0, 0);
  if (args.port && !inventory.devices.empty() && NoLocationKnown(inventory)) {
    v.explanation.push_back("--port " + *args.port +
                            ": the system gives no location for the supported devices present; "
                            "choose with --device or --serial; present are:");
    AddDeviceLines(v, AllOf(inventory));
  } else if (args.Chosen() && !inventory.devices.empty()) {
    v.explanation.push_back("No supported device matches; present are:");
    AddDeviceLines(v, AllOf(inventory));
  } else {
    v.explanation.push_back("No supported device found.");
  }
  return v;
}

Choice ChooseDevices(const Arguments& args, const Inventory& inventory) {
  Choice choice;
  const std::vector<const Device*> matching = Matching(inventory, FilterOf(args));
  if (g_interrupted.load()) {
    choice.refusal = RunVerdict(exit_status::kInterrupted,
                                "Interrupted before any device was touched.",
                                reason::kInterrupted, matching.size(), 0);
    return choice;
  }
  choice.refusal =
      args.all ? BatchRefusal(args, inventory, matching) : SingleRefusal(args, inventory, matching);
  if (!choice.refusal && matching.empty()) choice.refusal = NoMatch(args, inventory);
  if (choice.refusal) return choice;
  for (const Device* d : matching) choice.devices.push_back(AsChosen(*d, FilterOf(args)));
  return choice;
}

// --- The runs ------------------------------------------------------------------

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
Verdict RunsVerdict(const Arguments& args, const std::vector<std::unique_ptr<Job>>& jobs,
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
  const size_t n = jobs.size();
  // A batch whose every device completed before the stop took effect holds
  // the image everywhere: it is complete, interrupt or not.
  if (interrupted && complete < n) {
    return RunVerdict(exit_status::kInterrupted, out::Utf8(kMsgFailed), reason::kInterrupted, n,
                  complete);
  }
  if (complete == n) {
    return RunVerdict(exit_status::kComplete,
                      args.dryRun ? std::string(kMsgReady) : out::Utf8(kMsgComplete), nullptr, n,
                      n);
  }
  if (denied == n) {
    return RunVerdict(exit_status::kNoPermission, out::Utf8(kMsgNotConnected),
                  reason::kNoPermission, n, 0);
  }
  if (busy == n) {
    return RunVerdict(exit_status::kBusy, out::Utf8(kMsgNotConnected), reason::kDeviceBusy, n, 0);
  }
  if (n == 1) {
    // One device: its own status, and the run's own message.
    return RunVerdict(single, singleMessage.empty() ? out::Utf8(kMsgFailed) : singleMessage,
                  singleCode, n, complete);
  }
  // A batch of found devices that did not all complete has failed, whatever
  // each device's reason.
  return RunVerdict(exit_status::kFailed, out::Utf8(kMsgFailed), nullptr, n, complete);
}

}  // namespace

void InterruptUpgrade() {
  g_interrupted.store(true);
  if (MessageLoop* loop = g_loop.load()) loop->Interrupt();
}

namespace {

// What list found: the devices, and whether it was interrupted.
struct Listing {
  Inventory inventory;
  bool interrupted = false;
};

void RenderDevice(const Arguments& args, const Device& d) {
  if (args.json) {
    JsonLine line("device");
    AddIdentity(line, d);
    line.Add("interfaces", d.interfaces)
        .Add("in_table", d.inTable)
        .Add("instance_id", base::Utf16ToUtf8(InstanceIdFromPath(d.openPath)));
    out::OutputLine(line.Text());
    return;
  }
  out::OutputLine(d.path + "  " + d.Ids() + "  serial=" + d.serial + "  location=" + d.location +
                  "  name=" + d.productName);
  for (size_t i = 1; i < d.interfaces.size(); ++i) {
    out::OutputLine("    interface " + d.interfaces[i]);
  }
  if (!d.inTable) {
    out::OutputLine("    not served: one run serves at most " +
                    std::to_string(DeviceTable::kCapacity) + " HID interfaces");
  }
}

int RenderListing(const Arguments& args, const Listing& listing) {
  const Inventory& inventory = listing.inventory;
  if (listing.interrupted) {
    out::LastLine("Interrupted.");
    return exit_status::kInterrupted;
  }
  for (const Device& d : inventory.devices) RenderDevice(args, d);
  if (inventory.Overflows()) {
    out::ErrorLine(std::to_string(inventory.interfaceCount) +
                   " supported HID interfaces are present; one run serves at most " +
                   std::to_string(DeviceTable::kCapacity) + ".");
  }
  if (inventory.devices.empty()) out::ErrorLine("No supported device found.");
  return out::OutputFailed() ? exit_status::kOutputFailed : exit_status::kComplete;
}

}  // namespace

int ListCommand(const Arguments& args) {
  Listing listing;
  listing.inventory = TakeInventory(&g_interrupted);
  listing.interrupted = g_interrupted.load();
  return RenderListing(args, listing);
}

int UpgradeCommand(const Arguments& args, const CommandContext& context) {
  Image image;
  CommandRecorder recorder;
  if (auto refused = PrepareRuns(args, image, recorder)) return Conclude(args, *refused);
  CommandLoop command(g_loop, g_interrupted);
  if (!command.Valid()) return SetUpFailed(args, command.Failure());
  MessageLoop& loop = command.Loop();

  const Inventory inventory = WaitForDevices(args, context);
  Choice choice = ChooseDevices(args, inventory);
  if (choice.refusal) return Conclude(args, *choice.refusal);

  TerminalView::Style style;
  style.json = args.json;
  style.quiet = args.quiet;
  const bool board = !args.json && !args.quiet && out::StderrIsTerminal();
  if (board) out::OpenBoard(static_cast<int>(choice.devices.size()));
  VerboseTrace trace(args.verbose);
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
  const bool interrupted = RunJobs(loop, jobs, args, image, trace.Get(), recorder);
  trace.End();
  if (recorder.Active()) {
    std::vector<recording::Outcome> outcomes;
    for (const auto& job : jobs) {
      const bool ready = job->run.Outcome().result == RunOutcome::Result::kReady;
      outcomes.push_back(
          RecordedOutcome(job->run.Outcome(), ready ? kMsgReady : out::Utf8(job->view.Message())));
    }
    recorder.Finish(outcomes, args.json);
  }
  if (context.emulated) ReportReplays(args.json);
  const Verdict verdict = RunsVerdict(args, jobs, interrupted);
  out::CloseBoard();
  return Conclude(args, verdict);
}

Verdict SetUpFailure(const Arguments& args, const std::string& why) {
  // The station's --json still ends with its summary.
  if (args.command != Arguments::Command::kUpgrade) {
    return Refusal(exit_status::kFailed, reason::kNotStarted, why);
  }
  Verdict v = RunVerdict(exit_status::kFailed, out::Utf8(kMsgFailed), reason::kNotStarted, 0, 0);
  v.explanation.push_back(why);
  return v;
}

int SetUpFailed(const Arguments& args, const std::string& why) {
  return Conclude(args, SetUpFailure(args, why));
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
