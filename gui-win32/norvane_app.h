// CNorvaneApp: the program's start-up. It prepares the common controls,
// registers for a restart after a crash or an update of the system, and
// shows the main dialog until it is closed, on the HID bus main chose.
#pragma once

#include <windows.h>

class CNorvaneApp {
 public:
  // Returns the program's exit status: 1 when the window could not be made
  // or closing it stopped a run before it was done, 0 otherwise.
  int InitInstance(HINSTANCE instance);
};
