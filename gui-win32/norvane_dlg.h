// CNorvaneDlg: the program's one window, a modal dialog made from template
// 102 with a status bar below the template's controls that names the device
// a run writes. It is the window half of the upgrade: it observes UpgradeRun
// (progress into the bar, the result into a message box), starts a run on
// the user's click (after the device is chosen), and carries the run's ticks
// (timer 111) and its worker's hand-over (message 2025, posted to itself).
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "app/device_choice.h"
#include "app/upgrade_run.h"
#include "app/run_observer.h"

class CNorvaneDlg final : public RunObserver, public RunThread {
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

  // The timer that polls the run's progress, and the message the worker's
  // hand-over is posted as (wParam 3).
  static constexpr UINT_PTR IDT_PROGRESS = 111;
  static constexpr UINT WM_UPGRADE_FINISHED = WM_USER + 1001;  // 2025
  static constexpr WPARAM kFinishedWParam = 3;

  // RunObserver
  void Progress(int done, int total) override;
  // The run's message, and below it as a second paragraph what the command
  // line would add (the device, the reason).
  void Finished(const RunOutcome& outcome) override;
  // RunThread
  void StartTicks(uint32_t periodMs, std::function<void()> tick) override;
  void StopTicks() override;
  void Post(std::function<void()> call) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  BOOL OnPaint();
  void OnUpgrade();
  // During a run the user is asked first; true when the window may close.
  bool OnClose();
  void CreateStatusBar();
  // The worker's hand-over that message 2025 stands for; none for a 2025
  // that came from elsewhere.
  std::function<void()> TakePosted();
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
  bool m_running = false;         // a run was started and has not ended
  bool m_endedUnfinished = false;
  bool m_confirming = false;  // the close question is up: the finish message waits
  std::function<void()> m_deferredFinish;
  std::function<void()> m_tick;
  std::mutex m_postedLock;  // the worker posts, the window takes
  std::deque<std::function<void()>> m_posted;
  UpgradeRun m_run;  // last: it refers to this object as its view
};
