// CNorvaneDlg: the program's one window, a modal dialog made from template
// 102 with a status bar below the template's controls that names the device
// a run writes. It is the window half of the upgrade: it shows what
// UpgradeRun asks for (button state, progress, timer, message boxes) and
// hands it the user's clicks (after the device is chosen), the timer ticks
// and the worker's "finished" message.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "app/device_choice.h"
#include "app/upgrade_run.h"
#include "app/upgrade_view.h"

class CNorvaneDlg final : public UpgradeView {
 public:
  explicit CNorvaneDlg(HINSTANCE instance);
  ~CNorvaneDlg() override;
  CNorvaneDlg(const CNorvaneDlg&) = delete;
  CNorvaneDlg& operator=(const CNorvaneDlg&) = delete;

  // Shows the dialog; returns what EndDialog was given, or -1 when the dialog
  // could not be made.
  INT_PTR DoModal(HWND parent = nullptr);

  // Ends a run that is still under way when the window has gone: the worker
  // is stopped and waited for, so it never touches this object afterwards.
  void Shutdown();
  // Closing ended a run before it was done: the device holds a partial image.
  bool EndedARunUnfinished() const { return m_endedUnfinished; }

  // UpgradeView
  void EnableUpgradeButton(bool enabled) override;
  void SetProgress(int32_t percent) override;
  void StartTimer(uintptr_t id, uint32_t periodMs) override;
  void StopTimer(uintptr_t id) override;
  // The run's message, and below it as a second paragraph what the command
  // line would add (the device, the reason).
  void ShowMessage(const char16_t* text) override;
  void PostFinished(uintptr_t wParam, intptr_t lParam) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  BOOL OnPaint();
  void OnUpgrade();
  // During a run the user is asked first; true when the window may close.
  bool OnClose();
  void CreateStatusBar();
  void SetStatus(const std::string& text);

  HINSTANCE m_instance;
  HICON m_hIcon;
  // Read by the worker (PostFinished), written by the user interface thread
  // when the window is made and destroyed.
  std::atomic<HWND> m_hWnd{nullptr};
  HWND m_status = nullptr;        // the status bar, a child of the dialog
  std::wstring m_messageCaption;  // the program's file name without extension
  UpgradeTarget m_target;         // the device the runs write
  bool m_runUnreported = false;   // a run is under way and has not shown its result
  bool m_endedUnfinished = false;
  bool m_confirming = false;  // the close question is up: the finish message waits
  std::optional<std::pair<WPARAM, LPARAM>> m_deferredFinish;
  UpgradeRun m_run;  // last: it refers to this object as its view
};
