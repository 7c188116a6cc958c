#include "norvane_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include "app/exit_status.h"
#include "quit_signals.h"

int CNorvaneApp::InitInstance(CNorvaneDlg::RunLog log) {
  // Qt draws its own controls, so there is nothing to register before the
  // progress bar is made; a crashed program is restarted by the desktop
  // session, if at all, not by the program.

  // The HID bus is in place (main chose it from TARNIX_HID).

  // The window keeps no settings and hosts no foreign controls: the dialog
  // is all there is to make.
  CNorvaneDlg dlg;
  if (log) dlg.SetRunLog(std::move(log));
  // A logout, Ctrl-C or a closed terminal closes the window at once, also
  // during a run. A box or the device chooser still up is answered first
  // (Cancel: nothing more is written), so that the window's own loop can end.
  QuitSignals quit;
  bool bySignal = false;
  QObject::connect(&quit, &QuitSignals::requested, &dlg, [&dlg, &bySignal] {
    bySignal = true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* other = qobject_cast<QDialog*>(widget);
      if (other != nullptr && other != &dlg && other->isVisible()) other->reject();
    }
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.CloseAtOnce(); });
  });
  dlg.exec();
  // The dialog has closed: the application ends rather than starting a
  // message loop of its own.
  if (bySignal) return exit_status::kInterrupted;
  return dlg.EndedARunUnfinished() ? exit_status::kFailed : exit_status::kComplete;
}
