/*
 * Keeps the names of Qt's own command line options in a constant table, handed out as a span, and
 * supplies Qt's wording for the window's help.
 */
#include "qt_options.h"

namespace {

// True marks an option Qt reads with a value, as in -platform NAME; false marks one that stands
// alone, such as -reverse.
constexpr ToolkitOption kQtOptions[] = {
    // Every Qt program.
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qmljsdebugger", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"reverse", false},
    {"session", true},
    {"testability", false},
    // Widget programs.
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    // The X11 platform.
    {"display", true},
    {"geometry", true},
    {"icon", true},
    {"name", true},
    {"title", true},
    {"visual", true},
    {"dograb", false},
    {"nograb", false},
    {"sync", false},
};

}  // namespace

// The span points into the static table, so it stays valid after the call.
std::span<const ToolkitOption> QtOptions() { return kQtOptions; }

WindowHelp QtWindowHelp() {
  WindowHelp help;
  help.toolkitOptions = "Qt options";
  help.toolkitNote =
      "The options every Qt program takes are Qt's, such as -platform NAME and\n"
      "-style STYLE.";
  help.quitSignals = true;
  return help;
}
