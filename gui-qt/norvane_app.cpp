#include "norvane_app.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <string>

#include "norvane_dlg.h"
#include "devices/family.h"
#include "emulator/bus_choice.h"

int CNorvaneApp::InitInstance() {
  // Common controls need no registration: Qt draws its own.
  // Restart-manager registration has no counterpart on this system.

  std::string error;
  if (!emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error)) {
    // The native bus stays; say why the selection was not taken.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QString::fromStdString(error), QMessageBox::Ok);
    box.exec();
  }

  // The shell manager, the control container and the settings registry key
  // ("应用程序向导生成的本地应用程序") serve nothing this window uses; there is
  // nothing to set up for them.

  CNorvaneDlg dlg;
  dlg.exec();
  // The dialog has closed: the application ends rather than starting a
  // message loop of its own.
  return 0;
}
