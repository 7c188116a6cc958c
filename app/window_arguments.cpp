/*
 * Turns the window program's arguments into one action, and builds the texts for its help, version
 * and setting errors. Parsing goes left to right and stops at the first bad argument, whose error
 * replaces a help or version request already seen. Toolkit options are only checked and stepped
 * over here, against the table the caller passes in. Nothing is printed: each function returns its
 * result to the caller.
 */
#include "app/window_arguments.h"

#include <cstdio>

#include "app/firmware_image.h"
#include "app/stand_in.h"
#include "app/usage_words.h"
#include "devices/family.h"

namespace {

// Compares names without their dashes; takesValue is written only on a match, so the caller sets
// it beforehand.
bool IsToolkitOption(std::string_view name, std::span<const ToolkitOption> toolkit,
                     bool& takesValue) {
  for (const ToolkitOption& o : toolkit) {
    if (name == o.name) {
      takesValue = o.takesValue;
      return true;
    }
  }
  return false;
}

}  // namespace

WindowArguments ParseWindowArguments(const std::vector<std::string>& args,
                                     std::span<const ToolkitOption> toolkit) {
  WindowArguments parsed;
  auto fail = [&parsed](std::string error) {
    parsed.action = WindowArguments::Action::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or an empty argument counts as positional, and no positional is accepted, so
    // after "--" anything further is an error.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') return fail(UnexpectedArgumentError(arg));
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const bool glued = eq != std::string::npos;
    if (name == "--help" || name == "-h" || name == "--version" || name == "-V") {
      if (glued) return fail(OptionTakesNoValueError(name));
      const bool help = name == "--help" || name == "-h";
      // Help outranks version in either order: "--help --version" and "--version --help" both end
      // as kHelp.
      if (help || parsed.action != WindowArguments::Action::kHelp) {
        parsed.action = help ? WindowArguments::Action::kHelp : WindowArguments::Action::kVersion;
      }
      continue;
    }
    // The toolkit takes its options with one dash or two.
    const std::string_view bare = std::string_view(name).substr(name[1] == '-' ? 2 : 1);
    bool takesValue = false;
    // A value glued to an option that takes none is reported as an unknown option, named without
    // its "=value" part.
    if (!IsToolkitOption(bare, toolkit, takesValue) || (glued && !takesValue)) {
      return fail(UnknownOptionError(name));
    }
    // With a value option "style", "-style --help" skips "--help" instead of asking for help. When
    // nothing follows, the loop just ends and no error is raised here.
    if (takesValue && !glued) ++i;  // its value, whatever it looks like
  }
  return parsed;
}

std::string WindowSettingError(std::string_view setting, std::string_view error) {
  return std::string(kWindowProgram) + ": " + std::string(setting) + ": " + std::string(error);
}

std::string WindowUsageText(const WindowHelp& help) {
  const std::string program = kWindowProgram;
  std::string text = "Usage: " + program;
  if (!help.toolkitOptions.empty()) text += " [" + std::string(help.toolkitOptions) + "]";
  text += "\n       " + program + " --help | --version\n";
  // The newline right after the opening parenthesis is part of the text and leaves a blank line
  // below the synopsis.
  text += R"(
Shows a window that writes the firmware this program carries into a Tarnix
USB HID device: press Upgrade. With several supported devices present it asks
which one to write, and it names the device it writes. TARNIX_HID=emulated
replaces the machine's devices with emulated ones, to try it without hardware.
A build that carries the repository's stand-in image writes it to a device
that is not emulated only with TARNIX_ALLOW_STAND_IN=1.

Options:
  -h, --help            Show this help and exit.
  -V, --version         Show the version, the vendor ID this build serves and
                        the size of the firmware it carries (and whether it
                        is the repository's stand-in), and exit.
)";
  if (!help.toolkitNote.empty()) {
    // Appended in place: GCC 12 warns falsely (-Wrestrict) of "\n" + string.
    text += '\n';
    text += help.toolkitNote;
    text += '\n';
  }
  text += R"(
Exit status:
  0    The window was closed; each upgrade's result box told its outcome.
  1    The window was closed during an upgrade, which stopped after the
       report in flight: the device holds a partial image and must be
       written again.
  64   Usage error (the message names the bad argument), or a TARNIX_HID the
       window cannot take; no window was shown.
  74   --help or --version: the output could not be written.
)";
  if (help.quitSignals) {
    // Starts without a newline, so this entry continues the exit status table directly.
    text += R"(  130  Closed by SIGTERM, SIGINT or SIGHUP; an upgrade under way stopped after
       the report in flight, and standard error names the device and block.
)";
  }
  return text;
}

std::string WindowVersionText() {
  char text[128];
  // snprintf cuts off whatever exceeds the buffer and still terminates it; the firmware line is
  // appended to a string, so its length is not bound by this.
  std::snprintf(text, sizeof text, "%s %s (vendor 0x%04x)\n", kWindowProgram, TARNIX_VERSION,
                devices::kFamilyVendorId);
  std::string version = text;
  FirmwareImage firmware;
  if (LocateEmbeddedImage(firmware)) {
    version += "firmware " + std::to_string(firmware.size) + " bytes: " + BuiltInImageKind() + "\n";
  } else {
    version += "firmware: not available\n";
  }
  return version;
}
