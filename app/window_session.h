// What both windows do between the user and the upgrade run, whatever their
// widgets: the device choice before a run, the progress and the result as
// the status line and the bar show them, the question before closing during
// a run (and the result that waits while it is asked), and what closing
// leaves behind. A window implements WindowSurface with its widgets and
// RunThread with its event loop, and wires its controls to the calls below;
// it holds no run logic of its own.
//
// Everything here runs on the window's user interface thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/device_choice.h"
#include "app/run_observer.h"
#include "app/run_report.h"
#include "app/upgrade_run.h"

// What the session needs of a window's widgets.
class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  virtual void ShowPercent(int percent) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  // Whether the user may start a run now.
  virtual void SetIdle(bool idle) = 0;
  // Which of these devices to write; returns once the user has answered:
  // the row chosen, or none when the user cancelled.
  virtual std::optional<size_t> AskDevice(const std::vector<ChooserRow>& rows) = 0;
  // The run's message with its detail; returns once the user has seen it.
  virtual void Tell(const char16_t* message, const ResultDetailText& detail) = 0;
  // A question with a second part, "no" the default; true for "yes".
  virtual bool Ask(const char16_t* question, const char16_t* detail) = 0;
};

class WindowSession final : public RunObserver {
 public:
  // Where the one line per run goes; none by default.
  using RunLog = std::function<void(const std::string& line)>;

  WindowSession(RunThread& thread, WindowSurface& surface);
  ~WindowSession() override;
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  void SetRunLog(RunLog log) { m_log = std::move(log); }
  UpgradeRun& run() { return m_run; }

  // The user asks for an upgrade: choose the device (asking when there are
  // several), start the run. Ignored while a run is under way.
  void Upgrade();
  // The worker's hand-over reached the window: run it, or keep it while the
  // close question is up (the result comes once it is answered).
  void Deliver(std::function<void()> call);
  // From now on closing asks nothing (a quit signal).
  void CloseWithoutAsking() { m_closeAtOnce = true; }
  // The user asks to close. During a run the question comes first; false
  // when the user keeps the window. True: the run is ended (after the
  // report in flight) and the window may go.
  bool MayClose();
  // Ends a run under way for good; its result is not shown. Idempotent.
  void End();
  // Closing ended a run before it was done: the device holds a partial image.
  bool EndedARunUnfinished() const { return m_endedUnfinished; }

  // RunObserver
  void Progress(int done, int total) override;
  void Finished(const RunOutcome& outcome) override;

 private:
  WindowSurface& m_surface;
  RunLog m_log;
  UpgradeTarget m_target;        // the device the runs write
  bool m_runUnreported = false;  // a run is under way and has not shown its result
  bool m_running = false;        // a run was started and has not ended
  bool m_endedUnfinished = false;
  bool m_closeAtOnce = false;
  bool m_confirming = false;  // the close question is up: the hand-over waits
  std::function<void()> m_deferredFinish;
  // Last: constructed once the session is complete, and ended first.
  UpgradeRun m_run;
};
