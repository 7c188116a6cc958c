// CNorvaneApp: the program's start-up. It prepares the common controls,
// registers for a restart after a crash or an update of the system, chooses
// the HID bus (TARNIX_HID) and shows the main dialog until it is closed.
#pragma once

#include <windows.h>

class CNorvaneApp {
 public:
  // Returns the program's exit code.
  int InitInstance(HINSTANCE instance);
};
