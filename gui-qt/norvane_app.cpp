#include "norvane_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <string>

#include "devices/family.h"
#include "emulator/bus_choice.h"
#include "norvane_dlg.h"
#include "quit_signals.h"

int CNorvaneApp::InitInstance() {
  // Qt draws its own controls, so there is nothing to register before the
  // progress bar is made; a crashed program is restarted by the desktop
  // session, if at all, not by the program.

  std::string error;
  if (!emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error)) {
    // The native bus stays; say why the selection was not taken.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QString::fromStdString(error), QMessageBox::Ok);
    box.exec();
  }

  // The window keeps no settings and hosts no foreign controls: the dialog
  // is all there is to make.
  CNorvaneDlg dlg;
  // A logout, Ctrl-C or a closed terminal closes the window as its close box
  // does. A message box still up is answered first, so that the window's
  // own loop can end.
  QuitSignals quit;
  QObject::connect(&quit, &QuitSignals::requested, &dlg, [&dlg] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) box->reject();
    }
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.close(); });
  });
  dlg.exec();
  // The dialog has closed: the application ends rather than starting a
  // message loop of its own.
  return 0;
}
