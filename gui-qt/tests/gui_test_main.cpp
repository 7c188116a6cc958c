// One process for all window tests: a single QApplication, each test class
// run in turn. Any failure makes the exit code nonzero.
#include <QApplication>

#include "gui_tests.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failures = 0;
  failures += RunDialogUnitsTests(argc, argv);
  failures += RunWindowTests(argc, argv);
  failures += RunChooserTests(argc, argv);
  failures += RunProgramTests(argc, argv);
  return failures == 0 ? 0 : 1;
}
