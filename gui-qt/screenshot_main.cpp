// Renders the window for the documentation into a PNG, on emulated devices:
//   window   the window as it opens;
//   chooser  the device chooser with two devices;
//   failure  the window after a failed run, with its result box below it;
//   permission  the same for a device this user may not open.
// Run on the offscreen platform by screenshot.sh; not installed.
#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <memory>

#include "app/device_inventory.h"
#include "device_chooser_dlg.h"
#include "devices/family.h"
#include "emulator/emulated_bus.h"
#include "norvane_dlg.h"
#include "platform/backend_select.h"
#include "resource.h"

namespace {

constexpr int kGuardMs = 60000;

emulator::DeviceConfig BenchDevice(const char* serial, const char* location) {
  emulator::DeviceConfig c;
  c.vendorId = devices::kFamilyVendorId;
  c.productId = 0x0023;
  c.serial = serial;
  c.location = location;
  c.productName = "Tarnix TX-23";
  return c;
}

// Two pictures one above the other, on the window colour.
QPixmap Stacked(const QPixmap& top, const QPixmap& bottom) {
  constexpr int kGap = 12;
  QPixmap picture(std::max(top.width(), bottom.width()), top.height() + kGap + bottom.height());
  picture.fill(QApplication::palette().color(QPalette::Mid));
  QPainter painter(&picture);
  painter.drawPixmap(0, 0, top);
  painter.drawPixmap(0, top.height() + kGap, bottom);
  return picture;
}

QPixmap Window() {
  CNorvaneDlg dlg;
  dlg.show();
  QCoreApplication::processEvents();
  return dlg.grab();
}

QPixmap Chooser(emulator::EmulatedBus& bus) {
  bus.AddDevice(BenchDevice("TX2301-0412", "usb-0000:00:14.0-1"));
  bus.AddDevice(BenchDevice("TX2301-0417", "usb-0000:00:14.0-2"));
  std::vector<ChooserRow> rows;
  for (const Device& d : TakeInventory().devices) rows.push_back(ChooserRowOf(d));
  CDeviceChooserDlg chooser(rows, nullptr);
  chooser.show();
  QCoreApplication::processEvents();
  return chooser.grab();
}

// A device that stops answering after nine blocks, or one this user may not
// open; the run's own box is taken as it comes up.
QPixmap ResultBox(emulator::EmulatedBus& bus, bool permission) {
  auto config = BenchDevice("TX2301-0412", "usb-0000:00:14.0-1");
  if (permission) {
    config.openError = 5;  // the system's "access denied"
  } else {
    config.drop = emulator::FaultRule::From(10);
  }
  bus.AddDevice(config);
  CNorvaneDlg dlg;
  dlg.SetRunLog(nullptr);
  dlg.show();
  QPixmap picture;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    picture = Stacked(dlg.grab(), box->grab());
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(10);
  QTimer::singleShot(0, dlg.Control(IDC_BUTTON_UPGRADE), [&dlg] {
    static_cast<QPushButton*>(dlg.Control(IDC_BUTTON_UPGRADE))->click();
  });
  QTimer guard;
  guard.start(kGuardMs);
  while (picture.isNull() && guard.isActive()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const QString kind = args.value(1);
  if (args.size() != 3 ||
      (kind != "window" && kind != "chooser" && kind != "failure" && kind != "permission")) {
    QTextStream(stderr) << "usage: " << args.value(0)
                        << " window|chooser|failure|permission OUT.png\n";
    return 2;
  }
  auto bus = std::make_shared<emulator::EmulatedBus>();
  platform::UseBus(bus);
  const QPixmap picture = kind == "window"    ? Window()
                          : kind == "chooser" ? Chooser(*bus)
                                              : ResultBox(*bus, kind == "permission");
  if (picture.isNull() || !picture.save(args[2], "PNG")) {
    QTextStream(stderr) << "cannot write " << args[2] << "\n";
    return 1;
  }
  platform::UseBus(nullptr);
  return 0;
}
