// tarnix-upgrade-cli: the upgrade from a script or a production line. A thin
// front end: the run itself is the core library's.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "devices/family.h"
#include "emulator/bus_choice.h"
#include "output.h"
#include "platform/backend_select.h"
#include "platform/hid_bus.h"
#include "reasons.h"
#include "station_command.h"
#include "system.h"

namespace {

void OnInterrupt() {
  InterruptUpgrade();
  InterruptStation();
}

// The bus from --emulate or TARNIX_HID; false after a usage error.
bool ChooseBus(const Arguments& parsed, CommandContext& context) {
  std::string error;
  if (parsed.emulate) {
    const std::string selector =
        "emulated" + (parsed.emulate->empty() ? "" : ":" + *parsed.emulate);
    auto bus = emulator::MakeBus(selector, devices::kFamilyVendorId, error);
    if (!bus) {
      out::LastLine("tarnix-upgrade-cli: --emulate: " + error);
      return false;
    }
    platform::UseBus(std::move(bus));
    context.emulated = true;
    return true;
  }
  if (!emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error)) {
    out::LastLine(std::string("tarnix-upgrade-cli: ") + emulator::kBusVariable + ": " + error);
    return false;
  }
  const char* variable = std::getenv(emulator::kBusVariable);
  context.emulated = variable != nullptr && std::string(variable).rfind("emulated", 0) == 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: 0-2 are never the program's own.
  const unsigned closedAtStart = sys::EnsureStandardDescriptors();
  sys::InstallSignalHandlers(OnInterrupt);

  std::vector<std::string> args(argv + 1, argv + argc);
  Arguments parsed;
  std::string error;
  const bool ok = ParseArguments(args, parsed, error);
  out::Configure(ok && parsed.quiet, closedAtStart);
  if (!ok) {
    out::ErrorLine("tarnix-upgrade-cli: " + error);
    out::LastLine("Try 'tarnix-upgrade-cli --help'.");
    return exit_status::kUsage;
  }
  if (parsed.command == Arguments::Command::kHelp) {
    std::string_view usage = UsageText();
    usage.remove_suffix(1);  // OutputLine ends the last line itself
    out::OutputLine(usage);
    return out::OutputFailed() ? exit_status::kOutputFailed : exit_status::kComplete;
  }
  if (parsed.command == Arguments::Command::kVersion) return VersionCommand();

  CommandContext context;
  if (!ChooseBus(parsed, context)) return exit_status::kUsage;
  int status = exit_status::kUsage;
  switch (parsed.command) {
    case Arguments::Command::kList:
      status = ListCommand(parsed);
      break;
    case Arguments::Command::kStation:
      status = StationCommand(parsed, context);
      break;
    default:
      status = UpgradeCommand(parsed, context);
      break;
  }
  // Emulated devices write what they received (received=PATH) as they go.
  platform::UseBus(nullptr);
  return status;
}
