// The application object: sets the process up and runs the main dialog
// modally; the program ends when the dialog does.
#pragma once

#include "norvane_dlg.h"

class CNorvaneApp {
 public:
  // Call with the QApplication constructed. Returns the process exit status:
  // 130 when a quit signal closed the window, 1 when closing it stopped a run
  // before it was done, 0 otherwise. `log` receives the line of each run.
  int InitInstance(CNorvaneDlg::RunLog log = nullptr);
};
