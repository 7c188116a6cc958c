// The application object: sets the process up and runs the main dialog
// modally; the program ends when the dialog does.
#pragma once

class CNorvaneApp {
 public:
  // Call with the QApplication constructed. Returns the process exit code.
  int InitInstance();
};
