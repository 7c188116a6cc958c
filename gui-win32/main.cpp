#include <windows.h>

#include "gui-win32/norvane_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  CNorvaneApp app;
  return app.InitInstance(instance);
}
