// The main window: template 102 made into a Qt dialog. It is a thin view for
// UpgradeRun, which holds all the logic: the button click, the progress
// timer and the worker's finish message are passed straight through.
//
// Threads: everything here runs on the user interface thread except
// PostFinished, which the run's worker calls; it only posts an event to this
// object. Closing the window ends a run under way before anything the worker
// uses goes away, and a finish event still queued then is dropped.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QHash>
#include <cstdint>

#include "app/upgrade_run.h"
#include "app/upgrade_view.h"
#include "dialog_units.h"

class QComboBox;
class QProgressBar;
class QPushButton;
class QTimer;

class CNorvaneDlg : public QDialog, public UpgradeView {
  Q_OBJECT

 public:
  // The finish message's event type: the message number above QEvent::User.
  static constexpr QEvent::Type kFinishedEventType =
      static_cast<QEvent::Type>(QEvent::User + WM_UPGRADE_FINISHED);

  explicit CNorvaneDlg(QWidget* parent = nullptr);
  ~CNorvaneDlg() override;

  // The template control with this id; null for an unknown id.
  QWidget* Control(int id) const;
  tarnix_gui::DialogBaseUnits BaseUnits() const { return m_baseUnits; }
  UpgradeRun& run() { return m_run; }

  // UpgradeView
  void EnableUpgradeButton(bool enabled) override;
  void SetProgress(int32_t percent) override;
  void StartTimer(uintptr_t id, uint32_t periodMs) override;
  void StopTimer(uintptr_t id) override;
  void ShowMessage(const char16_t* text) override;
  void PostFinished(uintptr_t wParam, intptr_t lParam) override;

 public slots:
  // Enter and Escape arrive here as OK and Cancel; neither ends the window.
  void accept() override;
  void reject() override;

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateControls();
  void OnInitDialog();
  void OnBnClickedUpgrade();
  void EndRun();

  tarnix_gui::DialogBaseUnits m_baseUnits;
  QHash<int, QWidget*> m_controls;  // children, owned by the dialog
  QPushButton* m_upgradeButton = nullptr;
  QComboBox* m_versionBox = nullptr;
  QProgressBar* m_progress = nullptr;
  QHash<uintptr_t, QTimer*> m_timers;  // children, owned by the dialog
  // Orders the worker's post before the handling of its event for the thread
  // sanitizer, which cannot see the lock inside Qt's event queue.
  char m_postOrder = 0;
  // Last: constructed once the view is complete, and ended first.
  UpgradeRun m_run;
};
