// The options Qt takes from a program's command line itself (with one dash
// or two): those of every Qt program, of widget programs and of the X11
// platform. The window lets them through to Qt and refuses anything else.
#pragma once

#include <span>

#include "app/window_arguments.h"

std::span<const ToolkitOption> QtOptions();

// The help text's parts that are Qt's.
WindowHelp QtWindowHelp();
