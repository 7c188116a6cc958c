// tarnix-upgrade-cli: the upgrade from a script or a production line. A thin
// front end: the run itself is the core library's.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "devices/family.h"
#include "output.h"
#include "emulator/bus_choice.h"
#include "platform/hid_bus.h"

namespace {

extern "C" void OnInterrupt(int) { InterruptUpgrade(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Arguments parsed;
  std::string error;
  if (!ParseArguments(args, parsed, error)) {
    out::ErrorLine("tarnix-upgrade-cli: " + error);
    out::ErrorLine("Try 'tarnix-upgrade-cli --help'.");
    return exit_status::kUsage;
  }
  if (parsed.command == Arguments::Command::kHelp) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (parsed.command == Arguments::Command::kVersion) {
    char text[96];
    std::snprintf(text, sizeof text, "tarnix-upgrade-cli %s (vendor 0x%04x)", TARNIX_VERSION,
                  devices::kFamilyVendorId);
    out::OutputLine(text);
    return 0;
  }

  if (parsed.emulate) {
    const std::string selector =
        "emulated" + (parsed.emulate->empty() ? "" : ":" + *parsed.emulate);
    auto bus = emulator::MakeBus(selector, devices::kFamilyVendorId, error);
    if (!bus) {
      out::ErrorLine("tarnix-upgrade-cli: --emulate: " + error);
      return exit_status::kUsage;
    }
    platform::UseBus(std::move(bus));
  } else if (!emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error)) {
    out::ErrorLine(std::string("tarnix-upgrade-cli: ") + emulator::kBusVariable + ": " + error);
    return exit_status::kUsage;
  }

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  return parsed.command == Arguments::Command::kList ? ListCommand(parsed) : UpgradeCommand(parsed);
}
