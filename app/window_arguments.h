// The window program's own command line. It takes --help and --version,
// which are answered on standard output before any window is made (and so
// also without a display); any other argument is the window toolkit's own
// (Qt's -platform, -style, ...) or a usage error in the command line's words.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kWindowProgram[] = "tarnix-upgrade";

// An option the window toolkit takes itself: its name without dashes, and
// whether a value follows (as the next argument, or glued on with '=').
struct ToolkitOption {
  const char* name;
  bool takesValue;
};

struct WindowArguments {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string error;  // for kUsageError: what was wrong, naming the argument
};

// Reads the arguments after the program's name, left to right; the first
// bad one ends the reading. --help wins over --version.
WindowArguments ParseWindowArguments(const std::vector<std::string>& args,
                                     std::span<const ToolkitOption> toolkit);

// What a front end adds to the help text.
struct WindowHelp {
  std::string_view toolkitOptions;  // the synopsis' word for them, "" for none
  std::string_view toolkitNote;     // a paragraph on them, "" for none
  bool quitSignals = false;         // SIGTERM, SIGINT and SIGHUP close the window
};

// The line that refuses a setting the window cannot use (TARNIX_HID): the
// program, the setting and what is wrong with it, as the command line says
// it. The window is never shown then.
std::string WindowSettingError(std::string_view setting, std::string_view error);

// --help, ending with a newline.
std::string WindowUsageText(const WindowHelp& help);
// --version: the version, the vendor ID the build serves and the size of the
// firmware the program carries; ending with a newline.
std::string WindowVersionText();
