// The main window: template 102 made into a Qt dialog, with a status line
// below the template's controls that names the device a run writes. It
// observes UpgradeRun, which holds the run's logic: the button click (after
// the device is chosen) starts a run; the run's progress moves the bar, its
// end shows the result box; the run's ticks are a timer of this window and
// its worker's hand-over an event queued to it.
//
// Threads: everything here runs on the user interface thread except Post,
// which the run's worker calls; it only queues an event to this object.
// Closing the window ends a run under way before anything the worker uses
// goes away, and an event still queued then is dropped.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QHash>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/device_choice.h"
#include "app/upgrade_run.h"
#include "app/run_observer.h"
#include "dialog_units.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

class CNorvaneDlg : public QDialog, public RunObserver, public RunThread {
  Q_OBJECT

 public:
  // The worker's hand-over, as an event of this type queued to the window
  // (its number: the finish message's, 2025, above QEvent::User).
  static constexpr QEvent::Type kFinishedEventType = static_cast<QEvent::Type>(QEvent::User + 2025);
  // Where the one line per run goes (standard error unless replaced).
  using RunLog = std::function<void(const std::string& line)>;

  explicit CNorvaneDlg(QWidget* parent = nullptr);
  ~CNorvaneDlg() override;

  // The template control with this id; null for an unknown id.
  QWidget* Control(int id) const;
  tarnix_gui::DialogBaseUnits BaseUnits() const { return m_baseUnits; }
  UpgradeRun& run() { return m_run; }
  QStatusBar* StatusBar() const { return m_status; }
  QString StatusText() const;
  void SetRunLog(RunLog log) { m_log = std::move(log); }

  // Closes the window without asking, also during a run (a quit signal).
  void CloseAtOnce();
  // Closing ended a run before it was done: the device holds a partial image.
  bool EndedARunUnfinished() const { return m_endedUnfinished; }

  // One tick of the progress timer now (for the tests).
  void TickProgress();

  // RunObserver
  void Progress(int done, int total) override;
  // The run's message as the box's text, and what the command line would add
  // (the device, the reason) as its informative text.
  void Finished(const RunOutcome& outcome) override;
  // RunThread
  void StartTicks(uint32_t periodMs, std::function<void()> tick) override;
  void StopTicks() override;
  void Post(std::function<void()> call) override;

 public slots:
  // Enter and Escape arrive here as OK and Cancel; neither ends the window.
  void accept() override;
  void reject() override;

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  // During a run the user is asked first; a quit signal closes at once.
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateStatusLine();
  void OnInitDialog();
  void OnBnClickedUpgrade();
  // True when the user still wants to close with a run under way.
  bool ConfirmClose();
  void EndRun();
  void SetStatus(const std::string& text);

  tarnix_gui::DialogBaseUnits m_baseUnits;
  QHash<int, QWidget*> m_controls;  // children, owned by the dialog
  QPushButton* m_upgradeButton = nullptr;
  QComboBox* m_versionBox = nullptr;
  QProgressBar* m_progress = nullptr;
  QStatusBar* m_status = nullptr;
  QLabel* m_statusText = nullptr;
  QTimer* m_ticks = nullptr;  // the run's progress timer, a child
  std::function<void()> m_tick;
  RunLog m_log;
  UpgradeTarget m_target;        // the device the runs write
  bool m_runUnreported = false;  // a run is under way and has not shown its result
  bool m_running = false;        // a run was started and has not ended
  bool m_endedUnfinished = false;
  bool m_closeAtOnce = false;
  bool m_confirming = false;  // the close question is up: the finish message waits
  std::function<void()> m_deferredFinish;
  // Orders the worker's post before the handling of its event for the thread
  // sanitizer, which cannot see the lock inside Qt's event queue.
  char m_postOrder = 0;
  // Last: constructed once the view is complete, and ended first.
  UpgradeRun m_run;
};
