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
#include "devices/enumerate.h"
#include "devices/family.h"
#include "identity.h"
#include "json_writer.h"
#include "output.h"
#include "platform/last_error.h"
#include "platform/system_error_text.h"
#include "base/text.h"
#include "reasons.h"
#include "recorder.h"
#include "refusal.h"
#include "replay_report.h"
#include "report_log.h"
#include "sha256.h"
#include "platform/program_system.h"
#include "terminal_view.h"
#include "upgrade_job.h"

namespace {

std::atomic<MessageLoop*> g_loop{nullptr};
std::atomic<bool> g_interrupted{false};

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
  // A batch's count in words, before the tool's message (a human line: not
  // with --quiet, and on standard error, beside --json).
  const size_t batch = args.count && *args.count > devices ? *args.count : devices;
  if (args.all && batch > 0) {
    out::ErrorLine(std::to_string(complete) + " of " + std::to_string(batch) +
                   (args.dryRun ? " ready" : " complete"));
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
  std::vector<Device> devices;  // to upgrade
  int refusal = -1;             // an exit status when nothing is to be done
};

// With --all: refuses a batch that does not match --count or that the
// device table cannot serve whole; -1 when the batch may run.
int RefuseBatch(const Arguments& args, const Inventory& inventory,
                const std::vector<const Device*>& matching) {
  if (args.count && matching.size() < *args.count) {
    // The fixture's slots that stayed empty: those not among the present.
    out::ErrorLine(std::to_string(matching.size()) + " of " + std::to_string(*args.count) +
                   " devices came" + (args.waitSeconds ? " by the deadline" : "") + ", " +
                   std::to_string(*args.count - matching.size()) + " missing; nothing was written" +
                   (matching.empty() ? "." : ". Present are:"));
    PrintDeviceList(matching);
    return Finish(args, exit_status::kNotConnected, out::Utf8(kMsgNotConnected),
                  matching.empty() ? reason::kNotFound : reason::kCountMismatch, matching.size(),
                  0);
  }
  if (args.count && matching.size() > *args.count) {
    out::ErrorLine(std::to_string(matching.size()) + " devices are present, --count expects " +
                   std::to_string(*args.count) + "; nothing was written.");
    PrintDeviceList(matching);
    return Finish(args, exit_status::kFailed, out::Utf8(kMsgFailed), reason::kCountMismatch,
                  matching.size(), 0);
  }
  if (inventory.Overflows()) {
    // A partial batch would leave devices untouched behind a success.
    out::ErrorLine(
        std::to_string(inventory.devices.size()) + " supported devices found (" +
        std::to_string(inventory.interfaceCount) + " HID interfaces); one run serves at most " +
        std::to_string(DeviceTable::kCapacity) + " HID interfaces; nothing was written.");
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
  const Device* chosen = matching.size() == 1 ? matching.front() : nullptr;
  if (chosen && !AsChosen(*chosen, FilterOf(args)).inTable) {
    out::ErrorLine(AsChosen(*chosen, FilterOf(args)).Label() +
                   ": not served: one run serves at most " +
                   std::to_string(DeviceTable::kCapacity) + " HID interfaces (" +
                   std::to_string(inventory.interfaceCount) + " present); nothing was written.");
    return Finish(args, exit_status::kFailed, out::Utf8(kMsgFailed), reason::kTooManyDevices,
                  inventory.devices.size(), 0);
  }
  return -1;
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
int RefuseNoMatch(const Arguments& args, const Inventory& inventory) {
  if (args.port && !inventory.devices.empty() && NoLocationKnown(inventory)) {
    out::ErrorLine("--port " + *args.port +
                   ": the system gives no location for the supported devices present; choose "
                   "with --device or --serial; present are:");
    std::vector<const Device*> all;
    for (const Device& d : inventory.devices) all.push_back(&d);
    PrintDeviceList(all);
  } else if (args.Chosen() && !inventory.devices.empty()) {
    out::ErrorLine("No supported device matches; present are:");
    std::vector<const Device*> all;
    for (const Device& d : inventory.devices) all.push_back(&d);
    PrintDeviceList(all);
  } else {
    out::ErrorLine("No supported device found.");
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
      line.Add("interfaces", d.interfaces)
          .Add("in_table", d.inTable)
          .Add("instance_id", base::Utf16ToUtf8(InstanceIdFromPath(d.openPath)));
      out::OutputLine(line.Text());
      continue;
    }
    out::OutputLine(d.path + "  " + d.Ids() + "  serial=" + d.serial + "  location=" + d.location +
                    "  name=" + d.productName);
    for (size_t i = 1; i < d.interfaces.size(); ++i) {
      out::OutputLine("    interface " + d.interfaces[i]);
    }
    if (!d.inTable) {
      out::OutputLine("    not served: one run serves at most " + std::to_string(tableSize) +
                      " HID interfaces");
    }
  }
  if (g_interrupted.load()) {
    out::LastLine("Interrupted.");
    return exit_status::kInterrupted;
  }
  if (inventory.Overflows()) {
    out::ErrorLine(std::to_string(inventory.interfaceCount) +
                   " supported HID interfaces are present; one run serves at most " +
                   std::to_string(tableSize) + ".");
  }
  if (inventory.devices.empty()) out::ErrorLine("No supported device found.");
  return out::OutputFailed() ? exit_status::kOutputFailed : exit_status::kComplete;
}

int UpgradeCommand(const Arguments& args, const CommandContext& context) {
  Image image;
  CommandRecorder recorder;
  if (const int refused = PrepareRuns(args, image, recorder); refused >= 0) return refused;
  std::string error;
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
  return Conclude(args, jobs, interrupted);
}

int SetUpFailed(const Arguments& args, const std::string& why) {
  if (args.command != Arguments::Command::kUpgrade) {
    // The station's --json still ends with its summary.
    return Refuse(args, exit_status::kFailed, reason::kNotStarted, why);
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
