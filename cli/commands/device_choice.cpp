/*
 * Takes inventories of the bus until enough devices match the options or the wait ends, then turns
 * the last inventory into either a list of devices or a refusal. WaitForDevices only looks and
 * reports; it refuses nothing, so a wait that ran out shows up in ChooseDevices as too few
 * matches. ChooseDevices must be given the inventory that the wait returned, and both filter it
 * through FilterOf, so they count the same devices. The refusals are built as verdicts with
 * explanation lines, and nothing here opens or writes a device.
 */
#include "device_choice.h"

#include <memory>
#include <string>

#include "app/run_explanation.h"
#include "devices/device_table.h"
#include "identity.h"
#include "platform/program_system.h"
#include "base/text.h"

// The caller gives the exit status here; the overload below derives it from the reason. Both set
// batchLine, so a refusal carries its device counts like a finished run.
Verdict RunVerdict(Reason reason, int status, const std::string& message, size_t devices,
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

namespace {

Verdict RunVerdict(Reason reason, const std::string& message, size_t devices, size_t complete) {
  return RunVerdict(reason, ExitStatusOf(reason), message, devices, complete);
}

// The devices are borrowed from the inventory, which must outlive the call. An empty serial,
// location or name still prints its label, so the lines keep the same fields.
void AddDeviceLines(Verdict& v, const std::vector<const Device*>& devices) {
  for (const Device* d : devices) {
    v.explanation.push_back("  " + d->path + "  " + d->Ids() + "  serial=" + d->serial +
                            "  location=" + d->location + "  name=" + d->productName);
  }
}

// The pointers point into inventory.devices and hold only while that vector is alive and
// unchanged.
std::vector<const Device*> AllOf(const Inventory& inventory) {
  std::vector<const Device*> all;
  for (const Device& d : inventory.devices) all.push_back(&d);
  return all;
}

// What the command waits for: "4 supported devices", "the device PATH", ...
WaitingEvent WaitingFor(const Arguments& args) {
  WaitingEvent e;
  e.seconds = args.waitSeconds.value_or(0);
  e.what = "a supported device";
  // The order of the tests decides the wording: --count comes before plain --all, and --device
  // before --serial and --port. With --count 4 the text is "4 supported devices" and the event is
  // marked as counted. This affects only the text; the filter still gets all three device options.
  if (args.count) {
    e.what = std::to_string(*args.count) + " supported devices";
    e.counted = true;
  } else if (args.all) {
    e.what = "supported devices";
  } else if (args.device) {
    e.what = "the device " + *args.device;
  } else if (args.serial && args.port) {
    e.what = "the supported device with serial number " + *args.serial + " at " + *args.port;
  } else if (args.serial) {
    e.what = "the supported device with serial number " + *args.serial;
  } else if (args.port) {
    e.what = "a supported device at " + *args.port;
  }
  return e;
}

}  // namespace

Inventory WaitForDevices(const Arguments& args, const CommandContext& context,
                         const std::atomic<bool>& interrupted, Renderer& forms) {
  // Without --wait the deadline is the present moment, so the first look is also the last. The
  // cast comes before the multiplication so that the milliseconds are computed in 64 bits.
  const uint64_t deadline =
      platform::MonotonicMs() + static_cast<uint64_t>(args.waitSeconds.value_or(0)) * 1000;
  std::unique_ptr<sys::DeviceWatch> watch;
  WaitingEvent waiting = WaitingFor(args);
  for (;;) {
    Inventory inventory = TakeInventory();
    const uint64_t now = platform::MonotonicMs();
    const size_t present = Matching(inventory, FilterOf(args)).size();
    // Without --count one match is enough, so --wait with a plain --all ends at the first device
    // that appears and does not hold out for more.
    const size_t wanted = args.count.value_or(1);
    // The tests follow the inventory, so the bus is looked at least once, even when the time is up
    // or the interrupt came early.
    if (present >= wanted || now >= deadline || interrupted.load()) {
      // A watch exists only if an earlier pass announced the wait. Devices present at the first
      // look therefore produce no waiting events at all, and an announced wait gets its closing
      // event.
      if (watch) {
        waiting.present = present;
        waiting.over = true;
        forms.Waiting(waiting);
      }
      return inventory;
    }
    // Reports the first pass and then changes in the count only; otherwise an emulated bus would
    // repeat the same event every 20 ms.
    if (!watch || present != waiting.present) {
      waiting.present = present;
      forms.Waiting(waiting);
    }
    if (!watch) watch = std::make_unique<sys::DeviceWatch>();
    // Between node events the bus is looked at again once a second, as a
    // safety net; an emulated bus has no nodes and is looked at often.
    const uint32_t pollMs = context.emulated ? 20 : 1000;
    // The last pause is cut to the time left: with 300 ms to go and a 1000 ms period it waits 300
    // ms, so the deadline is not overrun by a whole period.
    const uint64_t left = deadline - platform::MonotonicMs();
    watch->Wait(static_cast<uint32_t>(left < pollMs ? left : pollMs));
  }
}

namespace {

// With --all: refuses a batch that does not match --count or that the
// device table cannot serve whole; none when the batch may run.
std::optional<Verdict> BatchRefusal(const Arguments& args, const Inventory& inventory,
                                    const std::vector<const Device*>& matching) {
  if (args.count && matching.size() < *args.count) {
    // The fixture's slots that stayed empty: those not among the present.
    Verdict v = RunVerdict(matching.empty() ? Reason::kNotFound : Reason::kCountMissed,
                           base::Utf16ToUtf8(kMsgNotConnected), matching.size(), 0);
    // The count is larger than the matches in this branch, so the subtraction cannot wrap. With
    // --count 4 and three devices after --wait the line reads "3 of 4 devices came by the
    // deadline, 1 missing; nothing was written. Present are:".
    v.explanation.push_back(
        std::to_string(matching.size()) + " of " + std::to_string(*args.count) + " devices came" +
        (args.waitSeconds ? " by the deadline" : "") + ", " +
        std::to_string(*args.count - matching.size()) + " missing; nothing was written" +
        (matching.empty() ? "." : ". Present are:"));
    AddDeviceLines(v, matching);
    return v;
  }
  if (args.count && matching.size() > *args.count) {
    Verdict v =
        RunVerdict(Reason::kCountExceeded, base::Utf16ToUtf8(kMsgFailed), matching.size(), 0);
    v.explanation.push_back(std::to_string(matching.size()) +
                            " devices are present, --count expects " +
                            std::to_string(*args.count) + "; nothing was written.");
    AddDeviceLines(v, matching);
    return v;
  }
  if (inventory.Overflows()) {
    // A partial batch would leave devices untouched behind a success.
    Verdict v = RunVerdict(Reason::kTooManyDevices, base::Utf16ToUtf8(kMsgFailed),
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
  // No match passes through as no refusal; ChooseDevices handles that case afterwards.
  if (matching.size() > 1) {
    Verdict v = RunVerdict(Reason::kAmbiguous,
                           "Choose one device with --device PATH, --serial SERIAL or --port "
                           "LOCATION, or all with --all.",
                           matching.size(), 0);
    v.explanation.push_back(std::to_string(matching.size()) + " supported devices " +
                            (args.Chosen() ? "match" : "are present") + "; nothing was written:");
    AddDeviceLines(v, matching);
    return v;
  }
  // The table holds interfaces, not devices: what counts is the interface
  // the run would open (the one --device names).
  const Device* chosen = matching.size() == 1 ? matching.front() : nullptr;
  if (chosen && !AsChosen(*chosen, FilterOf(args)).inTable) {
    Verdict v = RunVerdict(Reason::kTooManyDevices, base::Utf16ToUtf8(kMsgFailed),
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
  // An inventory without devices also gives true, so the caller tests for devices first.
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
  Verdict v = RunVerdict(Reason::kNotFound, base::Utf16ToUtf8(kMsgNotConnected), 0, 0);
  // This case comes before the general one because another --port value would not help here; the
  // user has to choose by a different option.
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
    for (std::string& line : NothingFoundLines(FrontEnd::kCommandLine)) {
      v.explanation.push_back(std::move(line));
    }
  }
  return v;
}

}  // namespace

Choice ChooseDevices(const Arguments& args, const Inventory& inventory, bool interrupted) {
  Choice choice;
  const std::vector<const Device*> matching = Matching(inventory, FilterOf(args));
  // Tested before the refusals, so that a wait cut short is reported as interrupted and not as
  // missing devices.
  if (interrupted) {
    choice.refusal = RunVerdict(Reason::kInterrupted, "Interrupted before any device was touched.",
                                matching.size(), 0);
    return choice;
  }
  choice.refusal =
      args.all ? BatchRefusal(args, inventory, matching) : SingleRefusal(args, inventory, matching);
  // Reached with no matches when the checks above had no objection, for example --all without
  // --count on an empty bus. With --count the shortfall has already been refused, and that verdict
  // stands.
  if (!choice.refusal && matching.empty()) choice.refusal = NoMatch(args, inventory);
  if (choice.refusal) return choice;
  // The choice holds Device objects of its own, not pointers into the inventory, each set by
  // AsChosen to the interface the options name.
  for (const Device* d : matching) choice.devices.push_back(AsChosen(*d, FilterOf(args)));
  return choice;
}
