// tarnix-upgrade: the desktop window. Its own options, --help and --version,
// are answered before Qt starts, so also without a display; Qt's own
// (-platform, -style, ...) are taken by QApplication; anything else is a
// usage error. So is a TARNIX_HID it cannot use.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/usage_words.h"
#include "app/window_arguments.h"
#include "devices/family.h"
#include "emulator/bus_choice.h"
#include "norvane_app.h"
#include "platform/backend_select.h"
#include "qt_options.h"

namespace {

int Answer(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? exit_status::kComplete : exit_status::kOutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output or error makes writes fail rather than
  // end the program, possibly in the middle of a run.
  std::signal(SIGPIPE, SIG_IGN);

  const WindowArguments parsed =
      ParseWindowArguments(std::vector<std::string>(argv + 1, argv + argc), QtOptions());
  switch (parsed.action) {
    case WindowArguments::Action::kHelp:
      return Answer(WindowUsageText(QtWindowHelp()));
    case WindowArguments::Action::kVersion:
      return Answer(WindowVersionText());
    case WindowArguments::Action::kUsageError:
      std::fprintf(stderr, "%s: %s\n%s\n", kWindowProgram, parsed.error.c_str(),
                   TryHelpLine(kWindowProgram).c_str());
      return exit_status::kUsage;
    case WindowArguments::Action::kRun:
      break;
  }

  // TARNIX_HID, a developer's setting given in a terminal: refused there as
  // the command line refuses it, before any window, and never replaced by
  // the machine's own devices.
  std::string error;
  uint32_t systemError = 0;
  if (!emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error, &systemError)) {
    std::fprintf(stderr, "%s\n", WindowSettingError(emulator::kBusVariable, error).c_str());
    return systemError != 0 ? exit_status::kFailed : exit_status::kUsage;
  }

  int status = 0;
  {
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(TARNIX_APP_ID));
    CNorvaneApp app;
    status = app.InitInstance();
  }
  // Emulated devices write what they received (received=PATH) when the bus
  // goes.
  platform::UseBus(nullptr);
  return status;
}
