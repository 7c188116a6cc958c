// CNorvaneDlg: the program's one window, a modal dialog made from template
// 102. It is the window half of the upgrade: it shows what UpgradeRun asks
// for (button state, progress, timer, message boxes) and hands it the user's
// clicks, the timer ticks and the worker's "finished" message.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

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
  void Shutdown() { m_run.Shutdown(); }

  // UpgradeView
  void EnableUpgradeButton(bool enabled) override;
  void SetProgress(int32_t percent) override;
  void StartTimer(uintptr_t id, uint32_t periodMs) override;
  void StopTimer(uintptr_t id) override;
  void ShowMessage(const char16_t* text) override;
  void PostFinished(uintptr_t wParam, intptr_t lParam) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  BOOL OnPaint();

  HINSTANCE m_instance;
  HICON m_hIcon;
  // Read by the worker (PostFinished), written by the user interface thread
  // when the window is made and destroyed.
  std::atomic<HWND> m_hWnd{nullptr};
  std::wstring m_messageCaption;  // the program's file name without extension
  UpgradeRun m_run;               // last: it refers to this object as its view
};
