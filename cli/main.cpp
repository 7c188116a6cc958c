// tarnix-upgrade-cli: the upgrade from a script or a production line. A thin
// front end: the run itself is the core library's.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/usage_words.h"
#include "arguments.h"
#include "commands.h"
#include "devices/family.h"
#include "emulator/bus_choice.h"
#include "output.h"
#include "platform/backend_select.h"
#include "platform/hid_bus.h"
#include "reasons.h"
#include "station_command.h"
#include "supported.h"
#include "verdict.h"
#include "platform/program_system.h"

namespace {

void OnInterrupt() {
  InterruptUpgrade();
  InterruptStation();
}

// The bus from --emulate or TARNIX_HID: -1 when it is in place, else the exit
// status (a usage error, or a failure of the system to give what emulated
// devices need).
int ChooseBus(const Arguments& parsed, CommandContext& context) {
  std::string error;
  uint32_t systemError = 0;
  std::string what;
  if (parsed.emulate) {
    const std::string selector =
        "emulated" + (parsed.emulate->empty() ? "" : ":" + *parsed.emulate);
    auto bus = emulator::MakeBus(selector, devices::kFamilyVendorId, error, &systemError);
    if (bus) {
      platform::UseBus(std::move(bus));
      context.emulated = true;
      return -1;
    }
    what = "--emulate";
  } else if (emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error, &systemError)) {
    const char* variable = std::getenv(emulator::kBusVariable);
    context.emulated = variable != nullptr && std::string(variable).rfind("emulated", 0) == 0;
    return -1;
  } else {
    what = emulator::kBusVariable;
  }
  const std::string line = "tarnix-upgrade-cli: " + what + ": " + error;
  if (systemError != 0) return SetUpFailed(parsed, line);
  return Conclude(parsed, Refusal(exit_status::kUsage, reason::kUsage, line));
}

// The program but for its output's end.
int Run(int argc, char** argv) {
  // Before anything opens a descriptor: 0-2 are never the program's own.
  const unsigned closedAtStart = sys::EnsureStandardDescriptors();
  sys::InstallSignalHandlers(OnInterrupt);

  std::vector<std::string> args(argv + 1, argv + argc);
  Arguments parsed;
  std::string error;
  const bool ok = ParseArguments(args, parsed, error);
  out::Configure(ok && parsed.quiet, closedAtStart);
  if (!ok) {
    return Conclude(parsed, Refusal(exit_status::kUsage, reason::kUsage,
                                    "tarnix-upgrade-cli: " + error,
                                    TryHelpLine("tarnix-upgrade-cli")));
  }
  if (parsed.command == Arguments::Command::kHelp) {
    std::string_view usage = UsageText();
    usage.remove_suffix(1);  // OutputLine ends the last line itself
    out::OutputLine(usage);
    return out::OutputFailed() ? exit_status::kOutputFailed : exit_status::kComplete;
  }
  if (parsed.command == Arguments::Command::kVersion) return VersionCommand();
  // The catalogue alone: no device, emulated or not, is looked at.
  if (parsed.command == Arguments::Command::kList && parsed.supported) {
    return SupportedCommand(parsed);
  }

  CommandContext context;
  if (const int refused = ChooseBus(parsed, context); refused >= 0) return refused;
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

}  // namespace

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  // Everything the program said reaches its readers, however slow, before
  // it ends; its runs are over by now.
  out::Close();
  return status;
}
