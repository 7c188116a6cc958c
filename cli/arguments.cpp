#include "arguments.h"

#include <charconv>

#include "app/usage_words.h"

namespace {

// One option of the table below.
struct Option {
  const char* longName;  // "--device"
  char shortName;        // 'd', or 0
  enum class Value { kNone, kRequired, kOptional } value;
};

constexpr Option kOptions[] = {
    {"--help", 'h', Option::Value::kNone},      {"--version", 'V', Option::Value::kNone},
    {"--json", 'j', Option::Value::kNone},      {"--verbose", 'v', Option::Value::kNone},
    {"--quiet", 'q', Option::Value::kNone},     {"--all", 'a', Option::Value::kNone},
    {"--dry-run", 0, Option::Value::kNone},     {"--device", 'd', Option::Value::kRequired},
    {"--serial", 0, Option::Value::kRequired},  {"--port", 0, Option::Value::kRequired},
    {"--image", 'i', Option::Value::kRequired}, {"--wait", 'w', Option::Value::kRequired},
    {"--count", 0, Option::Value::kRequired},   {"--emulate", 0, Option::Value::kOptional},
    {"--record", 0, Option::Value::kRequired},  {"--record-redact", 0, Option::Value::kNone},
};

const Option* FindLong(const std::string& name) {
  for (const Option& o : kOptions) {
    if (name == o.longName) return &o;
  }
  return nullptr;
}

const Option* FindShort(char c) {
  for (const Option& o : kOptions) {
    if (o.shortName != 0 && o.shortName == c) return &o;
  }
  return nullptr;
}

bool ParseNumber(const std::string& name, const std::string& value, unsigned min, unsigned max,
                 unsigned& out, std::string& error) {
  unsigned n = 0;
  const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || n < min ||
      n > max) {
    error = name + " takes a whole number from " + std::to_string(min) + " to " +
            std::to_string(max) + ", not '" + value + "'";
    return false;
  }
  out = n;
  return true;
}

// Stores one option with its value; false on a usage error.
bool Apply(const Option& o, const std::optional<std::string>& value, Arguments& a,
           std::string& error) {
  const std::string name = o.longName;
  auto set = [&](std::optional<std::string>& field) {
    if (value->empty()) {
      error = "option " + name + " needs a value";
      return false;
    }
    field = *value;
    return true;
  };
  if (name == "--help") {
    a.command = Arguments::Command::kHelp;
  } else if (name == "--version") {
    if (a.command != Arguments::Command::kHelp) a.command = Arguments::Command::kVersion;
  } else if (name == "--json") {
    a.json = true;
  } else if (name == "--verbose") {
    a.verbose = true;
  } else if (name == "--quiet") {
    a.quiet = true;
  } else if (name == "--all") {
    a.all = true;
  } else if (name == "--dry-run") {
    a.dryRun = true;
  } else if (name == "--emulate") {
    a.emulate = value.value_or("");
  } else if (name == "--device") {
    return set(a.device);
  } else if (name == "--serial") {
    return set(a.serial);
  } else if (name == "--port") {
    return set(a.port);
  } else if (name == "--image") {
    return set(a.image);
  } else if (name == "--record") {
    return set(a.record);
  } else if (name == "--record-redact") {
    a.recordRedact = true;
  } else if (name == "--wait") {
    unsigned n = 0;
    if (!ParseNumber(name, *value, 0, 86400, n, error)) return false;
    a.waitSeconds = n;
  } else if (name == "--count") {
    unsigned n = 0;
    if (!ParseNumber(name, *value, 1, 10000, n, error)) return false;
    a.count = n;
  }
  return true;
}

// The value of an option that takes one: glued on, or the next argument.
// An argument that is itself an option is not taken as a value.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::optional<std::string>& value, std::string& error) {
  if (value) return true;
  if (i + 1 >= args.size()) {
    error = "option " + name + " needs a value";
    return false;
  }
  const std::string& next = args[i + 1];
  if (next.size() > 1 && next[0] == '-') {
    error = "option " + name + " needs a value, not the option '" + next + "'";
    return false;
  }
  value = next;
  ++i;
  return true;
}

bool Seen(std::vector<const Option*>& seen, const Option& o, std::string& error) {
  for (const Option* s : seen) {
    if (s == &o) {
      error = "option " + std::string(o.longName) + " given twice";
      return false;
    }
  }
  seen.push_back(&o);
  return true;
}

bool Positional(const std::string& arg, Arguments& a, std::string& error) {
  const bool none = a.command == Arguments::Command::kNone;
  if (none && arg == "list") {
    a.command = Arguments::Command::kList;
  } else if (none && arg == "upgrade") {
    a.command = Arguments::Command::kUpgrade;
  } else {
    error = UnexpectedArgumentError(arg);
    return false;
  }
  return true;
}

// What may be combined with what.
bool CheckCombination(const Arguments& a, std::string& error) {
  if (a.command == Arguments::Command::kNone) {
    error = "no command given (list or upgrade)";
    return false;
  }
  if (a.command == Arguments::Command::kList &&
      (a.Chosen() || a.all || a.image || a.waitSeconds || a.count || a.dryRun || a.record ||
       a.recordRedact)) {
    error = "list takes only --json, --verbose, --quiet and --emulate";
    return false;
  }
  if (a.recordRedact && !a.record) {
    error = "--record-redact goes with --record";
    return false;
  }
  if (a.all && a.Chosen()) {
    error = "--all excludes --device, --serial and --port";
    return false;
  }
  if (a.device && (a.serial || a.port)) {
    error = "--device excludes --serial and --port";
    return false;
  }
  if (a.count && !a.all) {
    error = "--count goes with --all";
    return false;
  }
  if (a.quiet && a.verbose) {
    error = "--quiet and --verbose exclude each other";
    return false;
  }
  return true;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error) {
  Arguments a;
  std::vector<const Option*> seen;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!Positional(arg, a, error)) return false;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const Option* o = FindLong(name);
      if (o == nullptr) {
        error = UnknownOptionError(name);
        return false;
      }
      std::optional<std::string> value;
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      if (o->value == Option::Value::kNone && value) {
        error = OptionTakesNoValueError(name);
        return false;
      }
      if (o->value == Option::Value::kRequired && !TakeValue(args, i, name, value, error)) {
        return false;
      }
      if (!Seen(seen, *o, error) || !Apply(*o, value, a, error)) return false;
      continue;
    }
    // Short options: flags may be bundled (-jv); an option with a value
    // takes the rest of the argument (-d/dev/hidraw0) or the next one.
    for (size_t k = 1; k < arg.size(); ++k) {
      const Option* o = FindShort(arg[k]);
      if (o == nullptr) {
        error = UnknownOptionError("-" + std::string(1, arg[k]));
        return false;
      }
      std::optional<std::string> value;
      if (o->value == Option::Value::kRequired) {
        if (k + 1 < arg.size()) value = arg.substr(k + 1);
        if (!TakeValue(args, i, o->longName, value, error)) return false;
        k = arg.size();
      }
      if (!Seen(seen, *o, error) || !Apply(*o, value, a, error)) return false;
    }
  }
  if (a.command != Arguments::Command::kHelp && a.command != Arguments::Command::kVersion &&
      !CheckCombination(a, error)) {
    return false;
  }
  parsed = a;
  return true;
}

const char* UsageText() {
  return R"(Usage: tarnix-upgrade-cli list [OPTIONS]
       tarnix-upgrade-cli upgrade [--device PATH | --serial S | --port LOCATION | --all] [OPTIONS]
       tarnix-upgrade-cli --help | --version

Writes the firmware this program carries into a Tarnix USB HID device.

Commands:
  list                  List the supported devices present, one a line: path,
                        vendor:product (hex), serial number, location and
                        product name; more interfaces of a device below it.
  upgrade               Upgrade one device: the only one present, or the one
                        chosen. With several present and no choice, nothing is
                        written (exit 64).

Options:
  -d, --device PATH     upgrade: the device with this interface path.
  --serial SERIAL       upgrade: the device with this serial number (exact).
  --port LOCATION       upgrade: the device at this location (exact), as list
                        shows it.
  -a, --all             upgrade: every supported device present, one download
                        per physical device (its interfaces share IDs, serial
                        number and location), one result line each.
  --count N             upgrade of all devices: exactly N of them; when
                        waiting, wait until N are present.
  -w, --wait SECONDS    upgrade: wait up to SECONDS for the device(s).
  -i, --image FILE      upgrade: send FILE instead of the built-in firmware (a
                        regular file of 1 to 65536 bytes).
  --dry-run             upgrade: find, choose, check the image, open and close
                        the connection; send nothing. Exit 0 when an upgrade
                        could start.
  --record FILE         upgrade: write every report sent and received, with
                        its time, to FILE (JSON lines, see
                        docs/recording.md), for a bug report or a test; the
                        emulator's replay=FILE plays it back.
  --record-redact       upgrade, recording: the image's bytes in the recorded
                        data reports become zeros, for firmware that may not
                        be shared.
  -j, --json            One JSON object a line on standard output (see
                        docs/json-output.md).
  -v, --verbose         Log every report sent and received, in hex with a time
                        stamp and the device, on standard error; reports that
                        standard error cannot take in time are left out and
                        counted.
  -q, --quiet           Print only the last line on standard error.
  --emulate[=OPTIONS]   Use built-in emulated devices instead of hardware.
                        OPTIONS is the emulator's option text, e.g.
                        "pid=0x24,serial=A1;pid=0x31,interfaces=2" (same as
                        TARNIX_HID=emulated:OPTIONS); "replay=FILE" replays
                        a recording of an upgrade. Without it,
                        TARNIX_HID is honoured.
  -h, --help            This text.
  -V, --version         Version, the USB vendor ID this build serves, and the
                        size and SHA-256 of the firmware it carries.

A value follows its option after "=" or as the next argument (short options
also glued on: -dPATH); an argument "--" ends the options.

Exit status:
  0    Update is complete (every device, with --all); list succeeded; a dry
       run found everything ready.
  1    Failed to update (any device); more HID interfaces than one run can
       serve (50); the system could not start what a run needs.
  2    Devices not connected: no supported device found (or not the one
       chosen, or fewer than --count by the deadline).
  64   Usage error (the message names the bad argument); several devices and
       no choice.
  74   list: the output could not be written.
  75   The device is in use: another upgrade (this program or the window)
       has it open. Nothing was written; try again when it is done.
  77   The device is present but there is no permission to open it.
  130  Interrupted (Ctrl-C, SIGTERM, SIGHUP): stopped after the report in
       flight, every connection closed.
)";
}
