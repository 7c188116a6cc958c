// Renders the window as it opens into a PNG, for the documentation. Run on
// the offscreen platform by screenshot.sh; not installed.
#include <QApplication>
#include <QPixmap>
#include <QTextStream>

#include "norvane_dlg.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 2) {
    QTextStream(stderr) << "usage: " << args.value(0) << " OUT.png\n";
    return 2;
  }
  CNorvaneDlg dlg;
  dlg.show();
  QCoreApplication::processEvents();
  const QPixmap picture = dlg.grab();
  if (picture.isNull() || !picture.save(args[1], "PNG")) {
    QTextStream(stderr) << "cannot write " << args[1] << "\n";
    return 1;
  }
  return 0;
}
