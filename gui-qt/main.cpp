// tarnix-upgrade: the desktop window. Qt's own arguments (-platform, -style,
// ...) are taken by QApplication; the program has none of its own.
#include <QApplication>

#include "norvane_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral(TARNIX_APP_ID));
  CNorvaneApp app;
  return app.InitInstance();
}
