#include "gui-win32/norvane_app.h"

#include <commctrl.h>

#include <string>

#include "app/exit_status.h"
#include "devices/family.h"
#include "emulator/bus_choice.h"
#include "gui-win32/norvane_dlg.h"
#include "base/text.h"

int CNorvaneApp::InitInstance(HINSTANCE instance) {
  // The manifest asks for version 6 of the common controls, which needs this
  // call before any of its window classes (the progress bar) is used.
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  // Restart the program after a crash or a system update that ends it.
  RegisterApplicationRestart(nullptr, 0);

  // The program keeps no settings and hosts no foreign controls: the dialog
  // is all there is to make.

  std::string error;
  if (!emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error)) {
    // The machine's own bus stays; say why the selection was not taken, as
    // the Linux window does, and go on.
    const std::u16string text = base::Utf8ToUtf16(error);
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"tarnix-upgrade",
                MB_OK | MB_ICONWARNING);
  }

  CNorvaneDlg dialog(instance);
  const INT_PTR result = dialog.DoModal();
  // The window is gone; a run it started may not be. End it while the
  // dialog object, which the worker reports to, still exists.
  dialog.Shutdown();
  if (result == -1 || dialog.EndedARunUnfinished()) return exit_status::kFailed;
  return exit_status::kComplete;
}
