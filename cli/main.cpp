// tarnix-upgrade-cli: the upgrade from a script or a production line. A thin
// front end: the run itself is the core library's. Each command decides
// into values (commands/, station/); the output forms draw them (render/).
#include <cstdlib>
#include <string>
#include <vector>

#include "app/usage_words.h"
#include "arguments.h"
#include "commands/commands.h"
#include "devices/family.h"
#include "emulator/bus_choice.h"
#include "platform/backend_select.h"
#include "platform/hid_bus.h"
#include "platform/program_system.h"
#include "render/forms.h"
#include "render/output.h"

namespace {

// The bus from --emulate or TARNIX_HID: none when it is in place, else the
// verdict (a usage error, or a failure of the system to give what emulated
// devices need).
std::optional<Verdict> ChooseBus(const Arguments& parsed, CommandContext& context) {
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
      return std::nullopt;
    }
    what = "--emulate";
  } else if (emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error, &systemError)) {
    const char* variable = std::getenv(emulator::kBusVariable);
    context.emulated = variable != nullptr && std::string(variable).rfind("emulated", 0) == 0;
    return std::nullopt;
  } else {
    what = emulator::kBusVariable;
  }
  const std::string line = "tarnix-upgrade-cli: " + what + ": " + error;
  if (systemError != 0) return SetUpFailure(parsed, line);
  return Refusal(Reason::kUsage, line);
}

// The command's verdict; its events are told to `forms` as they come.
Verdict Decide(const Arguments& parsed, Forms& forms) {
  switch (parsed.command) {
    case Arguments::Command::kHelp:
      return HelpCommand(forms);
    case Arguments::Command::kVersion:
      return VersionCommand(forms);
    case Arguments::Command::kList:
      // The catalogue alone: no device, emulated or not, is looked at.
      if (parsed.supported) return SupportedCommand(forms);
      break;
    default:
      break;
  }
  CommandContext context;
  if (auto refused = ChooseBus(parsed, context)) return *refused;
  Verdict verdict;
  switch (parsed.command) {
    case Arguments::Command::kList:
      verdict = ListCommand(forms);
      break;
    case Arguments::Command::kStation:
      verdict = StationCommand(parsed, context, forms);
      break;
    default:
      verdict = UpgradeCommand(parsed, context, forms);
      break;
  }
  // Emulated devices write what they received (received=PATH) as they go.
  platform::UseBus(nullptr);
  return verdict;
}

// The program but for its output's end.
int Run(int argc, char** argv) {
  // Before anything opens a descriptor: 0-2 are never the program's own.
  const unsigned closedAtStart = sys::EnsureStandardDescriptors();
  sys::InstallSignalHandlers(InterruptCommands);

  std::vector<std::string> args(argv + 1, argv + argc);
  Arguments parsed;
  std::string error;
  const bool ok = ParseArguments(args, parsed, error);
  out::Configure(ok && parsed.quiet, closedAtStart);
  Forms forms(parsed);
  const Verdict verdict = ok ? Decide(parsed, forms)
                             : Refusal(Reason::kUsage, "tarnix-upgrade-cli: " + error,
                                       TryHelpLine("tarnix-upgrade-cli"));
  forms.Concluded(verdict);
  if (verdict.outputIsResult && out::OutputFailed()) return exit_status::kOutputFailed;
  return verdict.status;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  // Everything the program said reaches its readers, however slow, before
  // it ends; its runs are over by now.
  out::Close();
  return status;
}
