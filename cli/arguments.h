// The command line: a command, its options and the options every command
// takes. Parsing never exits; a bad argument comes back as an error text that
// names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Arguments {
  enum class Command { kNone, kList, kUpgrade, kStation, kHelp, kVersion };
  Command command = Command::kNone;
  bool json = false;
  bool verbose = false;
  bool quiet = false;
  bool all = false;
  bool dryRun = false;
  std::optional<std::string> emulate;  // set by --emulate; "" for the default device
  std::optional<std::string> device;
  std::optional<std::string> serial;
  std::optional<std::string> port;
  std::optional<std::string> image;         // --image FILE, or upgrade's IMAGE
  std::optional<std::string> expectSha256;  // 64 lowercase hex digits
  bool supported = false;                   // list --supported
  std::optional<unsigned> waitSeconds;
  std::optional<unsigned> count;
  // station
  bool oncePerSerial = false;
  std::optional<uint64_t> max;
  std::optional<std::string> log;
  std::optional<std::string> metrics;
  std::optional<std::string> record;  // --record FILE
  bool recordRedact = false;
  bool allowStandIn = false;  // --allow-stand-in

  // A choice of one device was made (--device, --serial or --port).
  bool Chosen() const { return device || serial || port; }
};

// False with `error` set for a usage error.
bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error);

const char* UsageText();
