// What the window tests share: a fresh emulated bus per test, an answerer
// for the modal boxes, and the window's controls. Message boxes are modal:
// a polling answerer records each one and presses its OK (or, for a
// question, the button chosen), as a user would. Waits are hang guards only,
// never timing requirements.
#pragma once

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "devices/family.h"
#include "emulator/emulated_bus.h"
#include "norvane_dlg.h"
#include "platform/backend_select.h"
#include "resource.h"

namespace window_tests {

inline constexpr int kGuardMs = 120000;  // a hang guard, generous for sanitizer builds
inline constexpr uint64_t kImageBlocks = 652;

struct ShownBox {
  QString text;
  QString informativeText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  int barWhileShown = -1;
  bool buttonWhileShown = false;
  QString statusWhileShown;
};

// Answers every message box that comes up, after noting what it said and
// how the window looked meanwhile: OK for a box with one button, `answer`
// for a question (Yes and No). `onOther` sees any other modal window.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(CNorvaneDlg* dlg) : dlg_(dlg) {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(5);
  }
  std::function<void(QWidget*)> onOther;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  // A question stays up, polled again, until this holds (when set).
  std::function<bool()> answerWhen;
  std::vector<ShownBox> shown;      // boxes with one button
  std::vector<ShownBox> questions;  // boxes with Yes and No
  void Watch(CNorvaneDlg* dlg) { dlg_ = dlg; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      if (modal != nullptr && onOther) onOther(modal);
      return;
    }
    if (!box->isVisible()) return;
    const bool question = box->buttons().size() == 2;
    if (question && answerWhen && !answerWhen()) return;
    ShownBox s;
    s.text = box->text();
    s.informativeText = box->informativeText();
    s.icon = box->icon();
    s.title = box->windowTitle();
    if (dlg_) {
      s.barWhileShown = static_cast<QProgressBar*>(dlg_->Control(IDC_PROGRESS))->value();
      s.buttonWhileShown = dlg_->Control(IDC_BUTTON_UPGRADE)->isEnabled();
      s.statusWhileShown = dlg_->StatusText();
    }
    if (question) {
      QVERIFY(box->button(QMessageBox::Yes) && box->button(QMessageBox::No));
      QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
      questions.push_back(s);
      box->button(answer)->click();
      return;
    }
    shown.push_back(s);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    QVERIFY(ok != nullptr);
    QCOMPARE(box->buttons().size(), 1);
    ok->click();
  }
  QPointer<CNorvaneDlg> dlg_;
  QTimer timer_;
};

inline QString ApplicationName() {
  // The program's name is its file name without extension.
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

inline emulator::DeviceConfig Config(uint32_t latencyMs = 0) {
  emulator::DeviceConfig c;
  c.vendorId = devices::kFamilyVendorId;
  c.productId = 0x0023;
  c.latencyMs = latencyMs;
  return c;
}

// The device reassembled exactly the firmware the program carries (however
// many resends a loaded machine took).
inline bool HoldsTheImage(const emulator::EmulatedDevice& device) {
  FirmwareImage firmware;
  if (!LocateEmbeddedImage(firmware)) return false;
  const std::vector<uint8_t> image = device.Record().image;
  return image == std::vector<uint8_t>(firmware.data, firmware.data + firmware.size);
}

inline QPushButton* UpgradeButton(CNorvaneDlg& dlg) {
  return static_cast<QPushButton*>(dlg.Control(IDC_BUTTON_UPGRADE));
}
inline QProgressBar* Bar(CNorvaneDlg& dlg) {
  return static_cast<QProgressBar*>(dlg.Control(IDC_PROGRESS));
}

inline bool ShowAndActivate(QWidget& window) {
  window.show();
  QApplication::setActiveWindow(&window);
  return QTest::qWaitForWindowActive(&window, kGuardMs);
}

// The lines a window writes for its runs.
struct LogLines {
  CNorvaneDlg::RunLog Sink() {
    return [this](const std::string& line) { lines.push_back(QString::fromStdString(line)); };
  }
  std::vector<QString> lines;
};

// The emulated bus of one test function; the machine's own after it.
struct TestBus {
  void Begin() {
    bus = std::make_shared<emulator::EmulatedBus>();
    platform::UseBus(bus);
  }
  void End() {
    platform::UseBus(platform::MakeNativeBus());
    bus.reset();
  }
  std::shared_ptr<emulator::EmulatedBus> bus;
};

}  // namespace window_tests
