// What the upgrade run needs of a window: a button it can disable, a 0-100
// progress bar, a periodic timer on the user interface thread, a modal
// message box with one OK button, and a message posted from the worker thread
// to the user interface thread. The Qt dialog, the Win32 dialog and the
// command line each implement it; the run's logic stays in UpgradeRun.
#pragma once

#include <cstdint>

class UpgradeView {
 public:
  virtual ~UpgradeView() = default;

  virtual void EnableUpgradeButton(bool enabled) = 0;
  virtual void SetProgress(int32_t percent) = 0;
  virtual void StartTimer(uintptr_t id, uint32_t periodMs) = 0;
  virtual void StopTimer(uintptr_t id) = 0;
  // Modal: returns when the user has closed the box.
  virtual void ShowMessage(const char16_t* text) = 0;
  // Called on the worker thread; delivers OnUpgradeFinished(wParam, lParam)
  // on the user interface thread later. Must not wait for that thread.
  virtual void PostFinished(uintptr_t wParam, intptr_t lParam) = 0;
};
