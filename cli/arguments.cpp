/*
 * Turns the argument list into an Arguments value or an error text, and holds the help text.
 * ParseArguments walks the list once, left to right: an option is looked up in the tables, gets
 * its value, is checked for repetition and is stored by Apply, while other arguments go to
 * Positional. Rules that span several options wait for CheckCombination after the loop, so they
 * hold in whatever order the options were typed. Results gather in a local Arguments and reach the
 * caller only at the end.
 */
#include "arguments.h"

#include <charconv>

#include "app/usage_words.h"

namespace {

// One option of the table below.
struct Option {
  // Serves as the key as well: Apply compares this text to decide which field to set, so the
  // spelling here and there must agree.
  const char* longName;  // "--device"
  char shortName;        // 'd', or 0
  // kNone refuses "=value". kRequired takes it from "=", from glued text or from the next
  // argument. kOptional takes it only after "=", so in "--emulate list" the word list stays the
  // command.
  enum class Value { kNone, kRequired, kOptional } value;
};

// An option needs both an entry in a table and a branch in Apply; with the entry alone it would be
// accepted and have no effect. Keep one entry per option, because Seen tells options apart by the
// address of their entry.
constexpr Option kOptions[] = {
    {"--help", 'h', Option::Value::kNone},      {"--version", 'V', Option::Value::kNone},
    {"--json", 'j', Option::Value::kNone},      {"--verbose", 'v', Option::Value::kNone},
    {"--quiet", 'q', Option::Value::kNone},     {"--all", 'a', Option::Value::kNone},
    {"--dry-run", 0, Option::Value::kNone},     {"--device", 'd', Option::Value::kRequired},
    {"--serial", 0, Option::Value::kRequired},  {"--port", 0, Option::Value::kRequired},
    {"--image", 'i', Option::Value::kRequired}, {"--wait", 'w', Option::Value::kRequired},
    {"--count", 0, Option::Value::kRequired},   {"--emulate", 0, Option::Value::kOptional},
    {"--supported", 0, Option::Value::kNone},   {"--expect-sha256", 0, Option::Value::kRequired},
    {"--record", 0, Option::Value::kRequired},  {"--record-redact", 0, Option::Value::kNone},
    {"--allow-stand-in", 0, Option::Value::kNone},
};

// The station's.
constexpr Option kStationOptions[] = {
    {"--once-per-serial", 0, Option::Value::kNone},
    {"--max", 0, Option::Value::kRequired},
    {"--log", 0, Option::Value::kRequired},
    {"--metrics", 0, Option::Value::kRequired},
};

// Searches both tables whatever the command is, so a station option given to upgrade is recognised
// here and refused later by CheckCombination with a message that says where it belongs. The
// pointer refers to a constant table and stays valid for the whole run.
template <typename Match>
const Option* Find(Match match) {
  for (const Option& o : kOptions) {
    if (match(o)) return &o;
  }
  for (const Option& o : kStationOptions) {
    if (match(o)) return &o;
  }
  return nullptr;
}

// Compares the whole name, so an abbreviation such as "--dev" is not found. The caller cuts off
// "=value" first.
const Option* FindLong(const std::string& name) {
  return Find([&](const Option& o) { return name == o.longName; });
}

const Option* FindShort(char c) {
  // The test for 0 keeps entries without a short name out of the search: a zero character inside
  // an argument would otherwise match the first of them, --dry-run.
  return Find([c](const Option& o) { return o.shortName != 0 && o.shortName == c; });
}

// Both bounds are inclusive, and `out` is written only on success. The error repeats the option,
// the range and the text as typed.
bool ParseNumber(const std::string& name, const std::string& value, unsigned min, unsigned max,
                 unsigned& out, std::string& error) {
  unsigned n = 0;
  const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars takes no leading space or sign for an unsigned number and reports overflow through
  // ec. It stops quietly at the first other character, so the end pointer has to be checked too:
  // "30s" yields 30 but leaves the pointer at 's' and is refused.
  if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || n < min ||
      n > max) {
    error = name + " takes a whole number from " + std::to_string(min) + " to " +
            std::to_string(max) + ", not '" + value + "'";
    return false;
  }
  out = n;
  return true;
}

// A SHA-256 as 64 hex digits, either case; stored in lowercase, as the
// program prints it.
bool ParseSha256(const std::string& value, std::string& out, std::string& error) {
  std::string lower;
  for (const char c : value) {
    if (c >= '0' && c <= '9') {
      lower += c;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      // Setting bit 0x20 turns an ASCII capital into its small letter ('A' 0x41 becomes 'a' 0x61)
      // and leaves a small letter as it is.
      lower += static_cast<char>(c | 0x20);
    } else {
      break;
    }
  }
  // Both lengths count, because the loop stops at the first character that is no digit: 64 good
  // digits followed by "g" leave 64 in `lower`, and only the 65 of `value` show the extra one.
  if (lower.size() != 64 || value.size() != 64) {
    error = "--expect-sha256 takes a SHA-256 as 64 hexadecimal digits, not '" + value + "'";
    return false;
  }
  out = lower;
  return true;
}

// Stores one option with its value; false on a usage error.
bool Apply(const Option& o, const std::optional<std::string>& value, Arguments& a,
           std::string& error) {
  const std::string name = o.longName;
  // Shared by the options that keep their text as it is. It dereferences `value` unchecked, which
  // holds because these options are kRequired in the tables and ParseArguments calls Apply for
  // them only after TakeValue has succeeded.
  auto set = [&](std::optional<std::string>& field) {
    // "--device=" or an empty next argument gets through TakeValue and is refused here, so a field
    // that is set is never empty.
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
    // Help wins over version in either order: --help overwrites whatever command stands, while
    // --version gives way to a help request already stored. Both replace a command word such as
    // list.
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
    // The field being set is what asks for emulation, so a bare --emulate has to store an empty
    // text instead of leaving it unset. "--emulate=" ends up the same.
    a.emulate = value.value_or("");
  } else if (name == "--device") {
    return set(a.device);
  } else if (name == "--serial") {
    return set(a.serial);
  } else if (name == "--port") {
    return set(a.port);
  } else if (name == "--image") {
    return set(a.image);
  } else if (name == "--expect-sha256") {
    std::string hex;
    if (!ParseSha256(*value, hex, error)) return false;
    a.expectSha256 = hex;
  } else if (name == "--supported") {
    a.supported = true;
  } else if (name == "--record") {
    return set(a.record);
  } else if (name == "--record-redact") {
    a.recordRedact = true;
  } else if (name == "--allow-stand-in") {
    a.allowStandIn = true;
  } else if (name == "--wait") {
    unsigned n = 0;
    // Zero is a valid wait and still sets the field, so CheckCombination treats "--wait 0" as
    // given and refuses it with list or station.
    if (!ParseNumber(name, *value, 0, 86400, n, error)) return false;
    a.waitSeconds = n;
  } else if (name == "--count") {
    unsigned n = 0;
    // Starts at 1, so a stored count is never zero and BatchRefusal always has at least one device
    // to expect.
    if (!ParseNumber(name, *value, 1, 10000, n, error)) return false;
    a.count = n;
  } else if (name == "--once-per-serial") {
    a.oncePerSerial = true;
  } else if (name == "--max") {
    unsigned n = 0;
    // The upper bound fits a 32-bit unsigned, which is what ParseNumber works in, although the
    // field itself is 64 bits wide.
    if (!ParseNumber(name, *value, 1, 1000000000, n, error)) return false;
    a.max = n;
  } else if (name == "--log") {
    return set(a.log);
  } else if (name == "--metrics") {
    return set(a.metrics);
  }
  return true;
}

// The value of an option that takes one: glued on, or the next argument.
// An argument that is itself an option is not taken as a value.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::optional<std::string>& value, std::string& error) {
  // A value that came with the option counts even when empty, so "--device= X" does not reach for
  // X; Apply then refuses the empty text.
  if (value) return true;
  if (i + 1 >= args.size()) {
    error = "option " + name + " needs a value";
    return false;
  }
  const std::string& next = args[i + 1];
  // A negative number is a value (out of range for every option, which then
  // says its range), not an option.
  const bool negative = next.size() > 1 && next[0] == '-' && next[1] >= '0' && next[1] <= '9';
  // A lone "-" is shorter than two characters and passes as a value, whereas "--" is refused like
  // an option. This way "--serial --json" reports the forgotten serial number instead of taking
  // "--json" for it.
  if (next.size() > 1 && next[0] == '-' && !negative) {
    error = "option " + name + " needs a value, not the option '" + next + "'";
    return false;
  }
  value = next;
  // `i` is the index of the loop in ParseArguments; moving it on keeps the value from being read
  // again as an argument of its own.
  ++i;
  return true;
}

// Compares entries, not spellings, so "-d X --device Y" counts as a repetition, and so does "-vv".
// The message uses the long name in both cases.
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

// `imageArgument`: upgrade's IMAGE, the one argument upgrade takes after its
// name (as flashers are used); --image says the same.
bool Positional(const std::string& arg, Arguments& a, std::optional<std::string>& imageArgument,
                std::string& error) {
  const bool none = a.command == Arguments::Command::kNone;
  // Tested before the command words, so once upgrade stands the next argument is the image
  // whatever it says: "upgrade list" names a file called list. A second one, or an empty one,
  // falls through to the error. The command has to come first: "firmware.bin upgrade" is refused
  // at its first word.
  if (a.command == Arguments::Command::kUpgrade && !imageArgument && !arg.empty()) {
    imageArgument = arg;
  } else if (none && arg == "list") {
    a.command = Arguments::Command::kList;
  } else if (none && arg == "upgrade") {
    a.command = Arguments::Command::kUpgrade;
  } else if (none && arg == "station") {
    a.command = Arguments::Command::kStation;
  } else {
    error = UnexpectedArgumentError(arg);
    return false;
  }
  return true;
}

// What may be combined with what.
bool CheckCombination(const Arguments& a, std::string& error) {
  // The checks run in order and the first that fails gives the message, so the ones tied to a
  // command come before the general ones. Later checks may rely on earlier ones having passed.
  if (a.command == Arguments::Command::kNone) {
    error = "no command given (list, upgrade or station)";
    return false;
  }
  // For the optional fields these tests ask whether the option was given, not what its value is.
  const bool stationOnly = a.oncePerSerial || a.max || a.log || a.metrics;
  if (a.command == Arguments::Command::kStation) {
    if (a.device || a.all || a.count || a.waitSeconds || a.dryRun) {
      error = "station takes no --device, --all, --count, --wait or --dry-run";
      return false;
    }
    if (a.oncePerSerial && !a.log) {
      error = "--once-per-serial needs --log: the log is what it reads";
      return false;
    }
  } else if (stationOnly) {
    error = "--once-per-serial, --max, --log and --metrics go with station";
    return false;
  }
  // Works as a list of what is forbidden, so a new option that list should refuse has to be added
  // both here and to the message. The station options were already refused above.
  if (a.command == Arguments::Command::kList &&
      (a.Chosen() || a.all || a.image || a.expectSha256 || a.waitSeconds || a.count || a.dryRun ||
       a.record || a.recordRedact || a.allowStandIn)) {
    error = "list takes only --supported, --json, --verbose, --quiet and --emulate";
    return false;
  }
  if (a.supported && a.command != Arguments::Command::kList) {
    error = "--supported goes with list";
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
  // --serial and --port may be given together and then both narrow the choice; --device already
  // names one interface path, so it stands alone.
  if (a.device && (a.serial || a.port)) {
    error = "--device excludes --serial and --port";
    return false;
  }
  // Station has refused --count by now and list has too, so this concerns upgrade: without --all
  // it handles a single device and there is nothing to count.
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

// `args` must not contain the program's name, since the first element is already read as an option
// or a command. `error` must come in empty, because the code after the loop takes any text in it
// for a failure.
bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error) {
  Arguments a;
  std::vector<const Option*> seen;
  std::optional<std::string> imageArgument;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are too short to be options and go to Positional, as does
    // everything after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!Positional(arg, a, imageArgument, error)) return false;
      continue;
    }
    // Lets an image whose name starts with a dash be given: "upgrade -- -new.bin". Only the first
    // "--" is dropped; a second one is passed to Positional.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      // Splits at the first "=" only, so the value may hold more of them:
      // "--emulate=pid=0x24,serial=A1" gives the name "--emulate" and the value
      // "pid=0x24,serial=A1". Without "=", substr returns the whole argument.
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const Option* o = FindLong(name);
      if (o == nullptr) {
        error = UnknownOptionError(name);
        return false;
      }
      std::optional<std::string> value;
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      // "--json=" is refused as well: the value is empty but present.
      if (o->value == Option::Value::kNone && value) {
        error = OptionTakesNoValueError(name);
        return false;
      }
      if (o->value == Option::Value::kRequired && !TakeValue(args, i, name, value, error)) {
        return false;
      }
      // Seen comes before Apply, so a repeated option stops the parse before its second value is
      // looked at.
      if (!Seen(seen, *o, error) || !Apply(*o, value, a, error)) return false;
      continue;
    }
    // Short options: flags may be bundled (-jv); an option with a value
    // takes the rest of the argument (-d/dev/hidraw0) or the next one.
    for (size_t k = 1; k < arg.size(); ++k) {
      const Option* o = FindShort(arg[k]);
      if (o == nullptr) {
        // Names the one letter that is unknown, not the whole bundle: "-jx" reports "-x".
        const char shortName[] = {'-', arg[k], '\0'};
        error = UnknownOptionError(shortName);
        return false;
      }
      std::optional<std::string> value;
      if (o->value == Option::Value::kRequired) {
        // In "-jd/dev/hidraw0" the j is applied at k = 1; at k = 2 the d takes everything from
        // index 3, "/dev/hidraw0". When d is the last letter, `value` stays unset and TakeValue
        // turns to the next argument.
        if (k + 1 < arg.size()) value = arg.substr(k + 1);
        if (!TakeValue(args, i, o->longName, value, error)) return false;
        // The rest of the argument was the value, so the loop must not go on to read its
        // characters as options.
        k = arg.size();
      }
      if (!Seen(seen, *o, error) || !Apply(*o, value, a, error)) return false;
    }
  }
  // Returns before the combination checks, so "--help --count 4" shows the help although --count
  // lacks --all. A bad option anywhere on the line has already ended the parse with its own error.
  if (a.command == Arguments::Command::kHelp || a.command == Arguments::Command::kVersion) {
    parsed = a;
    return true;
  }
  if (imageArgument && a.image) {
    error = "the image is given twice: as '" + *imageArgument + "' and with --image";
  } else if (imageArgument) {
    a.image = imageArgument;
  }
  // With the image given twice, `error` is already set and the check is skipped, so its message is
  // not overwritten.
  if (error.empty() && CheckCombination(a, error)) {
    parsed = a;
    return true;
  }
  // Every argument was read: what is known of the command still tells
  // whether a JSON summary is wanted.
  parsed.command = a.command;
  parsed.json = a.json;
  parsed.quiet = a.quiet;
  // Failures inside the loop return earlier and leave `parsed` as the caller passed it; only those
  // found after the loop hand over these three fields.
  return false;
}

// The text is a constant literal that the caller does not free. It is written by hand, not built
// from the tables, so a new option or a changed limit has to be entered here too. A closing
// parenthesis directly followed by a double quote would end the raw string early.
const char* UsageText() {
  return R"(Usage: tarnix-upgrade-cli list [--supported] [OPTIONS]
       tarnix-upgrade-cli upgrade [--device PATH | --serial S | --port LOCATION | --all] [OPTIONS]
                                  [IMAGE]
       tarnix-upgrade-cli station [--serial PATTERN] [--port PATTERN] [--log FILE] [OPTIONS]
       tarnix-upgrade-cli --help | --version

Writes the firmware this program carries into a Tarnix USB HID device.

Commands:
  list                  List the supported devices present, one a line: path,
                        vendor:product (hex), serial number, location and
                        product name; more interfaces of a device below it.
                        With --supported, the products of the family this
                        program serves (vendor:product and name) instead.
  upgrade               Upgrade one device: the only one present, or the one
                        chosen. With several present and no choice, nothing is
                        written (exit 64). IMAGE, when given, is sent instead
                        of the built-in firmware, as with --image.
  station               Wait for supported devices and upgrade each one once
                        when it is plugged in, several at once, until stopped
                        (SIGINT, SIGTERM, SIGHUP) or --max units are done. A
                        unit done (complete or failed) is not written again
                        while it stays plugged in; plugged in again it is a
                        new unit.

Options:
  --supported           list: the family's products (IDs and names), whether
                        any is present or not.
  -d, --device PATH     upgrade: the device with this interface path.
  --serial SERIAL       upgrade: the device with this serial number (exact).
                        station: the units whose serial number matches this
                        pattern (* any text, ? any one character).
  --port LOCATION       upgrade: the device at this location (exact), as list
                        shows it. station: the units at a location that
                        matches this pattern.
  -a, --all             upgrade: every supported device present, one download
                        per physical device (its interfaces share IDs, serial
                        number and location), one result line each.
  --count N             upgrade of all devices: exactly N of them; when
                        waiting, wait until N are present.
  -w, --wait SECONDS    upgrade: wait up to SECONDS for the device(s).
  -i, --image FILE      upgrade, station: send FILE instead of the built-in
                        firmware (a regular file of 1 to 65536 bytes). upgrade
                        also takes it as its one argument: upgrade FILE.
  --expect-sha256 HEX   upgrade, station: refuse the image (built-in or FILE)
                        unless its SHA-256 is HEX (64 hexadecimal digits),
                        before any device is touched (exit 65).
  --allow-stand-in      upgrade, station: write the built-in image to a device
                        that is not emulated even when it is the repository's
                        stand-in, not a device's firmware (--version says
                        which); same as TARNIX_ALLOW_STAND_IN=1. Without it
                        such a build refuses (exit 65) before opening one.
  --dry-run             upgrade: find, choose, check the image, open and close
                        the connection; send nothing. Exit 0 when an upgrade
                        could start.
  --log FILE            station: append one JSON line per unit to FILE (its
                        start and its result), each written whole and synced
                        to the disk before the station goes on; a log that
                        cannot be written stops the station (exit 74).
  --once-per-serial     station: refuse (and record) a unit whose serial number
                        the log holds as written complete, and one without a
                        serial number. Only with a log.
  --max N               station: stop once N units have been written.
  --metrics FILE        station: keep counters in FILE in the Prometheus text
                        format (for node_exporter's textfile collector),
                        replaced whole at most once a second.
  --record FILE         upgrade: write every report sent and received, with
                        its time, to FILE (JSON lines, see
                        /usr/share/doc/tarnix-upgrade-cli/recording.md), for a
                        bug report or a test; the emulator's replay=FILE plays
                        it back.
  --record DIR          station: one such file per unit in the folder DIR
                        (made if missing), named by the unit's start time
                        (UTC) and serial number, closed when its run ends.
  --record-redact       with --record: the image's bytes in the recorded data
                        reports become zeros, for firmware that may not be
                        shared.
  -j, --json            One JSON object a line on standard output; upgrade and
                        station end with a summary line, refusals included.
                        Its fields are described in
                        /usr/share/doc/tarnix-upgrade-cli/json-output.md.
  -v, --verbose         Log every report sent and received, in hex with a time
                        stamp and the device, on standard error; reports that
                        standard error cannot take in time are left out and
                        counted.
  -q, --quiet           Print only the last line and faults (log, metrics,
                        recording) on standard error.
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

No option takes a vendor or product ID (such as --vid or --pid): the family
has one vendor ID, built into the program (see --version), and the program
finds the family's products by themselves (see list --supported).

Exit status:
  0    Update is complete (every device, with --all); list succeeded; a dry
       run found everything ready; station: stopped with no unit in flight,
       or --max units all complete.
  1    Failed to update (any device); more HID interfaces than one run can
       serve (50); the system could not start what a run needs; station:
       --max units done, not all complete.
  2    Devices not connected: no supported device found (or not the one
       chosen, or fewer than --count by the deadline).
  64   Usage error (the message names the bad argument); several devices and
       no choice.
  65   The image is not the one expected (SHA-256), or not one a device takes
       (empty, larger than 65536 bytes, changed while read), or the built-in
       stand-in for a device that is not emulated (see --allow-stand-in).
       Nothing was written.
  66   The image file does not exist or cannot be read. Nothing was written.
  74   list: the output could not be written; station: the log could not be
       opened or written (the station stops before the next unit).
  75   The device is in use: another upgrade (this program or the window)
       has it open. Nothing was written; try again when it is done.
  77   The device is present but there is no permission to open it.
  130  Interrupted (Ctrl-C, SIGTERM, SIGHUP): stopped after the report in
       flight, every connection closed (station: with units in flight).

Examples:
  tarnix-upgrade-cli list
  tarnix-upgrade-cli upgrade firmware.bin
  tarnix-upgrade-cli upgrade --serial A1 --image firmware.bin
  tarnix-upgrade-cli upgrade --all --count 4 --wait 30 --image firmware.bin
  tarnix-upgrade-cli station --image firmware.bin --log units.jsonl
  tarnix-upgrade-cli upgrade --emulate             # try it without hardware
)";
}
