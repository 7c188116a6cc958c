#include "arguments.h"

#include <charconv>

namespace {

bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::string& value, std::string& error) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
    value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    error = "option " + name + " needs a value";
    return false;
  }
  if (value.empty()) {
    error = "option " + name + " needs a value";
    return false;
  }
  return true;
}

bool Is(const std::string& arg, const std::string& name) {
  return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error) {
  Arguments a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      a.command = Arguments::Command::kHelp;
    } else if (arg == "--version") {
      a.command = Arguments::Command::kVersion;
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "--verbose" || arg == "-v") {
      a.verbose = true;
    } else if (arg == "--all") {
      a.all = true;
    } else if (arg == "--emulate") {
      a.emulate = "";
    } else if (arg.compare(0, 10, "--emulate=") == 0) {
      a.emulate = arg.substr(10);
    } else if (Is(arg, "--device")) {
      if (!TakeValue(args, i, "--device", value, error)) return false;
      a.device = value;
    } else if (Is(arg, "--image")) {
      if (!TakeValue(args, i, "--image", value, error)) return false;
      a.image = value;
    } else if (Is(arg, "--wait")) {
      if (!TakeValue(args, i, "--wait", value, error)) return false;
      unsigned seconds = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || seconds > 86400) {
        error = "--wait takes a whole number of seconds (0 to 86400), not '" + value + "'";
        return false;
      }
      a.waitSeconds = seconds;
    } else if (!arg.empty() && arg[0] == '-') {
      error = "unknown option '" + arg + "'";
      return false;
    } else if (a.command == Arguments::Command::kNone && arg == "list") {
      a.command = Arguments::Command::kList;
    } else if (a.command == Arguments::Command::kNone && arg == "upgrade") {
      a.command = Arguments::Command::kUpgrade;
    } else {
      error = "unexpected argument '" + arg + "'";
      return false;
    }
  }
  if (a.command == Arguments::Command::kHelp || a.command == Arguments::Command::kVersion) {
    parsed = a;
    return true;
  }
  if (a.command == Arguments::Command::kNone) {
    error = "no command given (list or upgrade)";
    return false;
  }
  if (a.command == Arguments::Command::kList && (a.device || a.all || a.image || a.waitSeconds)) {
    error = "list takes only --json, --verbose and --emulate";
    return false;
  }
  if (a.all && a.device) {
    error = "--all and --device exclude each other";
    return false;
  }
  parsed = a;
  return true;
}

const char* UsageText() {
  return R"(Usage: tarnix-upgrade-cli COMMAND [OPTIONS]

Writes the firmware this program carries into a Tarnix USB HID device.

Commands:
  list                 List the supported devices found: path, vendor:product
                       (hex) and instance identifier, one a line.
  upgrade              Upgrade the first supported device found.

Options:
  --device PATH        upgrade: the found device with this path.
  --all                upgrade: every found device at once, one result each.
  --image FILE         upgrade: send FILE instead of the built-in firmware (a
                       regular file of 1 to 65536 bytes).
  --wait SECONDS       upgrade: wait up to SECONDS for a supported device.
  --json               Machine-readable output: one JSON object a line on
                       standard output (list: devices; upgrade: progress and
                       result events).
  --verbose, -v        Log every report sent and received, in hex with a time
                       stamp, on standard error.
  --emulate[=OPTIONS]  Use built-in emulated devices instead of hardware.
                       OPTIONS is the emulator's option text, e.g.
                       "pid=0x24,latency=1;pid=0x31" (same as TARNIX_HID=
                       emulated:OPTIONS). Without it, TARNIX_HID is honoured.
  --help, -h           This text.
  --version            Version and the USB vendor ID this build serves.

Exit status:
  0    Update is complete (every device, with --all); list succeeded.
  1    Failed to update (any device).
  2    Devices not connected.
  64   Usage error (the message names the bad argument).
  130  Interrupted (Ctrl-C): stopped after the report in flight.
)";
}
