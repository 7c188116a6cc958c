// The main window: template 102 made into a Qt dialog, with a status line
// below the template's controls that names the device a run writes. Its
// widgets are the surface of a WindowSession, which holds what the window
// does between the user and the run: the button asks the session for an
// upgrade, the session draws the bar and the status line, shows the result
// box and asks the close question. The run's ticks are a timer of this
// window and its worker's hand-over an event queued to it.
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

#include "app/run_observer.h"
#include "app/window_session.h"
#include "dialog_units.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

class CNorvaneDlg : public QDialog, public WindowSurface, public RunThread {
  Q_OBJECT

 public:
  // The worker's hand-over, as an event of this type queued to the window
  // (its number: the finish message's, 2025, above QEvent::User).
  static constexpr QEvent::Type kFinishedEventType = static_cast<QEvent::Type>(QEvent::User + 2025);
  // Where the one line per run goes (standard error unless replaced).
  using RunLog = WindowSession::RunLog;

  explicit CNorvaneDlg(QWidget* parent = nullptr);
  ~CNorvaneDlg() override;

  // The template control with this id; null for an unknown id.
  QWidget* Control(int id) const;
  tarnix_gui::DialogBaseUnits BaseUnits() const { return m_baseUnits; }
  UpgradeRun& run() { return m_session.run(); }
  QStatusBar* StatusBar() const { return m_status; }
  QString StatusText() const;
  void SetRunLog(RunLog log) { m_session.SetRunLog(std::move(log)); }

  // Closes the window without asking, also during a run (a quit signal).
  void CloseAtOnce();
  // Closing ended a run before it was done: the device holds a partial image.
  bool EndedARunUnfinished() const { return m_session.EndedARunUnfinished(); }

  // One tick of the progress timer now (for the tests).
  void TickProgress();

  // WindowSurface
  void ShowPercent(int percent) override;
  void ShowStatus(const std::string& text) override;
  void SetIdle(bool idle) override;
  std::optional<size_t> AskDevice(const std::vector<ChooserRow>& rows) override;
  // The run's message as the box's text, its detail as the informative text.
  void Tell(const char16_t* message, const ResultDetailText& detail) override;
  bool Ask(const char16_t* question, const char16_t* detail) override;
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

  tarnix_gui::DialogBaseUnits m_baseUnits;
  QHash<int, QWidget*> m_controls;  // children, owned by the dialog
  QPushButton* m_upgradeButton = nullptr;
  QComboBox* m_versionBox = nullptr;
  QProgressBar* m_progress = nullptr;
  QStatusBar* m_status = nullptr;
  QLabel* m_statusText = nullptr;
  QTimer* m_ticks = nullptr;  // the run's progress timer, a child
  std::function<void()> m_tick;
  // Orders the worker's post before the handling of its event for the thread
  // sanitizer, which cannot see the lock inside Qt's event queue.
  char m_postOrder = 0;
  // Last: constructed once the widgets are complete, and ended first.
  WindowSession m_session;
};
