// The window against the emulated bus, on Qt's offscreen platform: its
// template, keys, runs, closing and the application around it.
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <csignal>

#include "dialog_template.h"
#include "emulator/bus_choice.h"
#include "gui_tests.h"
#include "norvane_app.h"
#include "window_fixture.h"

using namespace window_tests;

namespace {

// The template's controls in template order, as the dialog made them.
std::vector<QWidget*> TemplateWidgets(CNorvaneDlg& dlg) {
  std::vector<QWidget*> widgets;
  for (QObject* child : dlg.children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w != nullptr && w->property("controlId").isValid()) widgets.push_back(w);
  }
  return widgets;
}

QWidget* StaticWithText(CNorvaneDlg& dlg, const QString& text) {
  for (QLabel* label : dlg.findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  TestBus testBus_;
  std::shared_ptr<emulator::EmulatedBus> bus_;

 private slots:
  void init() {
    testBus_.Begin();
    bus_ = testBus_.bus;
  }
  void cleanup() {
    bus_.reset();
    testBus_.End();
  }

  void startsWithCaptionVersionAndEmptyBar() {
    CNorvaneDlg dlg;
    QVERIFY(ShowAndActivate(dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Tarnix Firmware Upgrade 1.1.0"));
    auto* box = static_cast<QComboBox*>(dlg.Control(IDC_COMBO_VERSION));
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), QStringLiteral("1.1.0"));
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->currentText(), QStringLiteral("1.1.0"));
    QCOMPARE(Bar(dlg)->minimum(), 0);
    QCOMPARE(Bar(dlg)->maximum(), 100);
    QCOMPARE(Bar(dlg)->value(), 0);
    QVERIFY2(Bar(dlg)->isTextVisible(), "the percent, where the style draws one");
    QCOMPARE(Bar(dlg)->text(), QStringLiteral("0%"));
    QCOMPARE(dlg.StatusText(), QString());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(UpgradeButton(dlg)));
    const QList<QSize> sizes = dlg.windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));
    QVERIFY(sizes.contains(QSize(256, 256)));
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
  }

  void controlsSitWhereTheDialogUnitsSay() {
    CNorvaneDlg dlg;
    QVERIFY(ShowAndActivate(dlg));
    const tarnix_gui::DialogBaseUnits base = dlg.BaseUnits();
    const tarnix_gui::DialogBaseUnits fromFont = tarnix_gui::BaseUnitsOf(QFontMetrics(dlg.font()));
    QCOMPARE(base.x, fromFont.x);
    QCOMPARE(base.y, fromFont.y);
    QCOMPARE(dlg.font(), QApplication::font());
    // The template's client area, and the status line below it.
    const int templateHeight = tarnix_gui::MulDiv(72, base.y, 8);
    const int statusHeight = dlg.StatusBar()->height();
    QVERIFY(statusHeight > 0);
    QCOMPARE(dlg.size(), QSize(tarnix_gui::MulDiv(302, base.x, 4), templateHeight + statusHeight));
    QCOMPARE(dlg.StatusBar()->geometry(), QRect(0, templateHeight, dlg.width(), statusHeight));

    QWidget* upgrade = UpgradeButton(dlg);
    QCOMPARE(upgrade->geometry(),
             QRect(tarnix_gui::MulDiv(124, base.x, 4), tarnix_gui::MulDiv(52, base.y, 8),
                   tarnix_gui::MulDiv(50, base.x, 4), tarnix_gui::MulDiv(14, base.y, 8)));

    const auto& controls = tarnix_gui::MainDialogTemplate().controls;
    const std::vector<QWidget*> widgets = TemplateWidgets(dlg);
    QCOMPARE(widgets.size(), controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
      const tarnix_gui::ControlTemplate& c = controls[i];
      QWidget* w = widgets[i];
      QCOMPARE(w->property("controlId").toInt(), c.id);
      const QRect expected = tarnix_gui::DialogRectToPixels(c.dialogUnits, base);
      if (c.kind == tarnix_gui::ControlKind::kDropDownList) {
        QCOMPARE(w->pos(), expected.topLeft());
        QCOMPARE(w->width(), expected.width());
        QVERIFY2(w->height() < expected.height(), "closed, the box is shorter than dropped");
        QCOMPARE(w->height(), w->sizeHint().height());
      } else {
        QCOMPARE(w->geometry(), expected);
      }
    }
  }

  // A desktop font twice as large gives a window and controls larger by the
  // ratio of the base units, laid out by the same template.
  void aLargerDesktopFontScalesTheWindow() {
    const QFont desktop = QApplication::font();
    QFont large = desktop;
    // The desktop's font may be given in pixels; QFontInfo has its points.
    large.setPointSizeF(2 * QFontInfo(desktop).pointSizeF());
    tarnix_gui::DialogBaseUnits small;
    QSize smallSize;
    {
      CNorvaneDlg dlg;
      small = dlg.BaseUnits();
      smallSize = dlg.size();
    }
    QApplication::setFont(large);
    tarnix_gui::DialogBaseUnits big;
    QSize bigSize;
    QRect bigButton;
    int bigStatus = 0;
    {
      CNorvaneDlg dlg;
      big = dlg.BaseUnits();
      bigSize = dlg.size();
      bigStatus = dlg.StatusBar()->height();
      bigButton = UpgradeButton(dlg)->geometry();
      QCOMPARE(dlg.font().pointSizeF(), large.pointSizeF());
    }
    QApplication::setFont(desktop);
    QVERIFY2(big.x >= 2 * small.x - 2 && big.x <= 2 * small.x + 2, "letter width doubles");
    QVERIFY2(big.y >= 2 * small.y - 2 && big.y <= 2 * small.y + 2, "line height doubles");
    QCOMPARE(bigSize, QSize(tarnix_gui::MulDiv(302, big.x, 4),
                            tarnix_gui::MulDiv(72, big.y, 8) + bigStatus));
    QCOMPARE(bigButton, QRect(tarnix_gui::MulDiv(124, big.x, 4), tarnix_gui::MulDiv(52, big.y, 8),
                              tarnix_gui::MulDiv(50, big.x, 4), tarnix_gui::MulDiv(14, big.y, 8)));
    QVERIFY(bigSize.width() > smallSize.width() * 3 / 2);
  }

  void hiddenControlsStayHiddenAndOutOfTheTabChain() {
    CNorvaneDlg dlg;
    QVERIFY(ShowAndActivate(dlg));
    const std::vector<QWidget*> hidden = {dlg.Control(IDOK),
                                          dlg.Control(IDCANCEL),
                                          dlg.Control(IDC_CHECK_EDIT),
                                          dlg.Control(IDC_EDIT_VID),
                                          dlg.Control(IDC_EDIT_PID),
                                          StaticWithText(dlg, QStringLiteral("加密")),
                                          StaticWithText(dlg, QStringLiteral("PID："))};
    const std::vector<QWidget*> shown = {UpgradeButton(dlg), dlg.Control(IDC_COMBO_VERSION),
                                         Bar(dlg), StaticWithText(dlg, QStringLiteral("Version")),
                                         StaticWithText(dlg, QStringLiteral("Progress"))};
    for (QWidget* w : hidden) {
      QVERIFY(w != nullptr);
      QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    }
    for (QWidget* w : shown) {
      QVERIFY(w != nullptr);
      QVERIFY(w->isVisible());
    }

    // Tab and Shift+Tab only ever alternate between the two shown tab stops.
    QWidget* combo = dlg.Control(IDC_COMBO_VERSION);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(UpgradeButton(dlg)));
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), i % 2 == 0 ? combo : UpgradeButton(dlg));
    }
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(QApplication::focusWidget(), i % 2 == 0 ? combo : UpgradeButton(dlg));
    }

    // A run (here: no device) leaves them hidden too.
    BoxAnswerer answerer(&dlg);
    UpgradeButton(dlg)->click();
    QCOMPARE(answerer.shown.size(), size_t{1});
    for (QWidget* w : hidden) QVERIFY(!w->isVisible());
  }

  void escapeAndEnterDoNotCloseEnterPressesUpgrade() {
    CNorvaneDlg dlg;
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer answerer(&dlg);
    QWidget* upgrade = UpgradeButton(dlg);
    QWidget* combo = dlg.Control(IDC_COMBO_VERSION);

    QTest::keyClick(upgrade, Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), 0);
    QVERIFY(answerer.shown.empty());

    // Enter on the focused Upgrade button presses it: with no device the
    // run says so.
    QCOMPARE(QApplication::focusWidget(), upgrade);
    QTest::keyClick(upgrade, Qt::Key_Return);
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].text, QStringLiteral("Devices not connected."));
    QVERIFY(dlg.isVisible());
    QTest::keyClick(upgrade, Qt::Key_Enter);
    QCOMPARE(answerer.shown.size(), size_t{2});
    QVERIFY(dlg.isVisible());

    // Elsewhere Enter would mean the hidden default OK button: nothing.
    // (The offscreen platform does not hand activation back after a box.)
    QVERIFY(ShowAndActivate(dlg));
    combo->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), combo);
    QTest::keyClick(combo, Qt::Key_Return);
    QTest::keyClick(combo, Qt::Key_Enter);
    QTest::keyClick(combo, Qt::Key_Escape);
    QCOMPARE(answerer.shown.size(), size_t{2});
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), 0);

    // The close box does close it.
    QVERIFY(dlg.close());
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), static_cast<int>(QDialog::Rejected));
  }

  void noDeviceSaysNotConnected() {
    CNorvaneDlg dlg;
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer answerer(&dlg);
    std::vector<int> values;
    connect(Bar(dlg), &QProgressBar::valueChanged, this, [&](int v) { values.push_back(v); });
    QTest::mouseClick(UpgradeButton(dlg), Qt::LeftButton);
    QCOMPARE(answerer.shown.size(), size_t{1});
    const ShownBox& box = answerer.shown[0];
    QCOMPARE(box.text, QStringLiteral("Devices not connected."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, ApplicationName());
    QVERIFY(box.buttonWhileShown);
    QVERIFY(UpgradeButton(dlg)->isEnabled());
    QVERIFY(values.empty());
    QCOMPARE(Bar(dlg)->value(), 0);
  }

  void aFullRunMovesTheBarAndShowsHundredWhileCompleteIsUp() {
    auto device = bus_->AddDevice(Config(2));  // 652 blocks at 2 ms: a few timer ticks
    CNorvaneDlg dlg;
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer answerer(&dlg);
    std::vector<int> values;
    connect(Bar(dlg), &QProgressBar::valueChanged, this, [&](int v) { values.push_back(v); });

    QTest::mouseClick(UpgradeButton(dlg), Qt::LeftButton);
    QVERIFY(!UpgradeButton(dlg)->isEnabled());
    QVERIFY(QTest::qWaitFor(
        [&] { return !answerer.shown.empty() && UpgradeButton(dlg)->isEnabled(); }, kGuardMs));
    QCOMPARE(answerer.shown.size(), size_t{1});
    const ShownBox& box = answerer.shown[0];
    QCOMPARE(box.text, QStringLiteral("Update is complete."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, ApplicationName());
    QCOMPARE(box.barWhileShown, 100);
    QVERIFY(!box.buttonWhileShown);
    QCOMPARE(Bar(dlg)->value(), 0);
    QVERIFY(UpgradeButton(dlg)->isEnabled());
    QVERIFY(HoldsTheImage(*device));
    bool moved = false;
    for (int v : values) moved = moved || (v > 0 && v < 100);
    QVERIFY2(moved, "the timer showed the progress in between");
    QVERIFY(dlg.isVisible());
  }

  // Closing during a run asks first. Yes ends the run after the report in
  // flight and then the modal loop; the log line names where it stopped.
  void closingDuringARunAsksThenEndsItSafely() {
    auto device = bus_->AddDevice(Config(2));
    LogLines log;
    auto* closed = new CNorvaneDlg;
    closed->SetRunLog(log.Sink());
    QVERIFY(ShowAndActivate(*closed));
    BoxAnswerer answerer(closed);
    UpgradeButton(*closed)->click();
    QVERIFY(!UpgradeButton(*closed)->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return device->Record().dataReports > 5; }, kGuardMs));
    QVERIFY(closed->close());
    QVERIFY(!closed->isVisible());
    QCOMPARE(answerer.questions.size(), size_t{1});
    QCOMPARE(answerer.questions[0].text,
             QStringLiteral("An upgrade is under way. Close the window?"));
    QVERIFY(answerer.questions[0].informativeText.contains(QStringLiteral("partial image")));
    QCOMPARE(answerer.questions[0].title, ApplicationName());
    const uint64_t atClose = device->Record().dataReports;
    QVERIFY(atClose < kImageBlocks);
    QVERIFY(closed->EndedARunUnfinished());
    QCOMPARE(log.lines.size(), size_t{1});
    const QString prefix = QStringLiteral("tarnix-upgrade: ") +
                           QString::fromStdU16String(device->PathOf(0)) +
                           QStringLiteral(
                               " serial=EMU0001 location=emu-1: Failed to update. "
                               "reason=interrupted block=");
    QVERIFY2(log.lines[0].startsWith(prefix), qPrintable(log.lines[0]));
    const uint64_t block = log.lines[0].mid(prefix.size()).section(' ', 0, 0).toULongLong();
    QVERIFY2(block + 1 == atClose || block == atClose, "the block in flight, or the next one");
    // The worker's finish message may still be delivered before the modal
    // loop returns: the closed window must not act on it.
    QCoreApplication::sendPostedEvents();
    QTest::qWait(50);
    QVERIFY(answerer.shown.empty());
    delete closed;
    QCOMPARE(device->Record().dataReports, atClose);
    QCOMPARE(log.lines.size(), size_t{1});

    // Destroyed outright in the middle of a run: nothing is asked.
    device->ClearRecord();
    auto* destroyed = new CNorvaneDlg;
    destroyed->SetRunLog(log.Sink());
    QVERIFY(ShowAndActivate(*destroyed));
    answerer.Watch(destroyed);
    UpgradeButton(*destroyed)->click();
    QVERIFY(QTest::qWaitFor([&] { return device->Record().dataReports > 5; }, kGuardMs));
    delete destroyed;
    const uint64_t atDelete = device->Record().dataReports;
    QVERIFY(atDelete < kImageBlocks);
    QCoreApplication::sendPostedEvents();
    QTest::qWait(50);
    QVERIFY(answerer.shown.empty());
    QCOMPARE(answerer.questions.size(), size_t{1});
    QCOMPARE(device->Record().dataReports, atDelete);
  }

  // No keeps the window and the run, which ends as usual.
  void answeringNoKeepsTheRunGoing() {
    auto device = bus_->AddDevice(Config(2));
    LogLines log;
    CNorvaneDlg dlg;
    dlg.SetRunLog(log.Sink());
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer answerer(&dlg);
    answerer.answer = QMessageBox::No;
    UpgradeButton(dlg)->click();
    QVERIFY(QTest::qWaitFor([&] { return device->Record().dataReports > 5; }, kGuardMs));
    QVERIFY(!dlg.close());
    QVERIFY(dlg.isVisible());
    QCOMPARE(answerer.questions.size(), size_t{1});
    QVERIFY(QTest::qWaitFor([&] { return !answerer.shown.empty(); }, kGuardMs));
    QCOMPARE(answerer.shown[0].text, QStringLiteral("Update is complete."));
    QVERIFY(HoldsTheImage(*device));
    QVERIFY(!dlg.EndedARunUnfinished());
    QCOMPARE(log.lines.size(), size_t{1});
    QVERIFY(log.lines[0].endsWith(QStringLiteral(": Update is complete.")));
    // With the run over, the close box closes without asking.
    QVERIFY(dlg.close());
    QCOMPARE(answerer.questions.size(), size_t{1});
  }

  // The run ends while the question is up: its result waits for the answer
  // and is shown before the window closes; nothing was left unfinished.
  void aRunEndingWhileAskedShowsItsResultFirst() {
    auto device = bus_->AddDevice(Config(2));
    LogLines log;
    CNorvaneDlg dlg;
    dlg.SetRunLog(log.Sink());
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer answerer(&dlg);
    // Answered once the worker has ended and a later poll has let its
    // posted message through.
    bool workerEnded = false;
    answerer.answerWhen = [&] {
      if (workerEnded) return true;
      workerEnded = !dlg.run().BodyRunning();
      return false;
    };
    UpgradeButton(dlg)->click();
    QVERIFY(QTest::qWaitFor([&] { return device->Record().dataReports > 5; }, kGuardMs));
    QVERIFY(dlg.close());
    QCOMPARE(answerer.questions.size(), size_t{1});
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].text, QStringLiteral("Update is complete."));
    QVERIFY(!dlg.EndedARunUnfinished());
    QCOMPARE(log.lines.size(), size_t{1});
    QVERIFY(HoldsTheImage(*device));
  }

  // The application object: the modal dialog on the bus main chose from
  // TARNIX_HID, and the end of the program when it closes.
  void applicationRunsTheDialogOnTheChosenBus() {
    qputenv(emulator::kBusVariable, "emulated");
    std::string error;
    QVERIFY(emulator::UseBusFromEnvironment(devices::kFamilyVendorId, error));
    BoxAnswerer answerer(nullptr);
    bool clicked = false;
    QString caption;
    answerer.onOther = [&](QWidget* modal) {
      auto* dlg = qobject_cast<CNorvaneDlg*>(modal);
      if (dlg == nullptr) return;
      answerer.Watch(dlg);
      if (!clicked) {
        clicked = true;
        caption = dlg->windowTitle();
        // Queued: the click may open a box, and this poll must not be inside it.
        QMetaObject::invokeMethod(UpgradeButton(*dlg), "click", Qt::QueuedConnection);
      } else if (!answerer.shown.empty() && UpgradeButton(*dlg)->isEnabled()) {
        dlg->close();
      }
    };
    CNorvaneApp app;
    LogLines log;
    QCOMPARE(app.InitInstance(log.Sink()), 0);
    qunsetenv(emulator::kBusVariable);
    QCOMPARE(log.lines.size(), size_t{1});
    QCOMPARE(answerer.questions.size(), size_t{0});
    QCOMPARE(caption, QStringLiteral("Tarnix Firmware Upgrade 1.1.0"));
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].text, QStringLiteral("Update is complete."));
    QCOMPARE(answerer.shown[0].barWhileShown, 100);
  }

  // A logout (SIGTERM), Ctrl-C in the terminal (SIGINT) or a closed terminal
  // (SIGHUP) during a run: the window closes at once, without asking; the
  // run stops after the report in flight; the log line names the device and
  // the block; the program ends with 130.
  void applicationClosesOnQuitSignalsDuringARun() {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
      auto device = bus_->AddDevice(Config(2));
      BoxAnswerer answerer(nullptr);
      bool clicked = false;
      bool raised = false;
      answerer.onOther = [&](QWidget* modal) {
        auto* dlg = qobject_cast<CNorvaneDlg*>(modal);
        if (dlg == nullptr) return;
        answerer.Watch(dlg);
        if (!clicked) {
          clicked = true;
          QMetaObject::invokeMethod(UpgradeButton(*dlg), "click", Qt::QueuedConnection);
        } else if (!raised && device->Record().dataReports > 5) {
          raised = true;
          std::raise(signalNumber);
        }
      };
      CNorvaneApp app;
      LogLines log;
      QCOMPARE(app.InitInstance(log.Sink()), 130);
      QVERIFY(raised);
      const uint64_t atClose = device->Record().dataReports;
      QVERIFY2(atClose < kImageBlocks, "the run was stopped, not finished");
      QVERIFY(answerer.shown.empty());
      QVERIFY(answerer.questions.empty());
      QCOMPARE(log.lines.size(), size_t{1});
      static const QRegularExpression stopped(QStringLiteral(
          " serial=EMU\\d+ location=emu-\\d+: Failed to update\\. reason=interrupted block=\\d+ "));
      QVERIFY2(log.lines[0].contains(stopped), qPrintable(log.lines[0]));
      QTest::qWait(50);
      QCOMPARE(device->Record().dataReports, atClose);
      device->Unplug();
    }
  }

  // Without a run a quit signal still ends the program with 130, and the
  // device chooser, when up, is cancelled: nothing is written.
  void quitSignalsOutsideARunEndWith130() {
    auto first = bus_->AddDevice(Config());
    auto second = bus_->AddDevice(Config());
    for (bool inChooser : {false, true}) {
      BoxAnswerer answerer(nullptr);
      bool clicked = false;
      bool raised = false;
      answerer.onOther = [&](QWidget* modal) {
        if (raised) return;
        if (auto* dlg = qobject_cast<CNorvaneDlg*>(modal); dlg != nullptr && inChooser) {
          if (!clicked)
            QMetaObject::invokeMethod(UpgradeButton(*dlg), "click", Qt::QueuedConnection);
          clicked = true;
          return;
        }
        raised = true;
        std::raise(SIGTERM);
      };
      CNorvaneApp app;
      LogLines log;
      QCOMPARE(app.InitInstance(log.Sink()), 130);
      QVERIFY(raised);
      QVERIFY(log.lines.empty());
      QVERIFY(answerer.shown.empty());
      QCOMPARE(first->Record().writeCalls + second->Record().writeCalls, uint64_t{0});
    }
  }
};

int RunWindowTests(int argc, char** argv) {
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
