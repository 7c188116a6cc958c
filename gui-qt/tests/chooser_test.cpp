// The window on a bench with several devices: the chooser, the device named
// while it is written and in the result, and the detail under the result
// box's message. On Qt's offscreen platform against the emulated bus.
#include <QHeaderView>
#include <QRegularExpression>
#include <QTreeWidget>

#include "device_chooser_dlg.h"
#include "dialog_template.h"
#include "gui_tests.h"
#include "window_fixture.h"

using namespace window_tests;

namespace {

// How the window names an emulated device of this build: its vendor and
// product ID, "vvvv:0023".
const QString kIds = QString::asprintf("%04x:0023", unsigned{devices::kFamilyVendorId});

emulator::DeviceConfig Named(const char* serial, uint32_t latencyMs = 0) {
  emulator::DeviceConfig c = Config(latencyMs);
  c.serial = serial;
  return c;
}

// What the chooser showed when it came up, before it was answered.
struct SeenChooser {
  QStringList headings;
  std::vector<QStringList> rows;
  int current = -1;
  bool currentSelected = false;
  bool okEnabled = false;
  QString caption;
};

// Answers the chooser when it comes up: `pick` the row to choose, or -1 to
// cancel. Enter chooses the row that is current.
class ChooserAnswerer {
 public:
  ChooserAnswerer(BoxAnswerer& boxes, int pick, bool byEnter = false) {
    boxes.onOther = [this, pick, byEnter](QWidget* modal) {
      auto* chooser = qobject_cast<CDeviceChooserDlg*>(modal);
      if (chooser == nullptr || !chooser->isVisible()) return;
      Note(*chooser);
      QTreeWidget* list = chooser->List();
      if (pick < 0) {
        static_cast<QPushButton*>(chooser->Control(IDCANCEL))->click();
      } else if (byEnter) {
        list->setCurrentItem(list->topLevelItem(pick));
        QTest::keyClick(list, Qt::Key_Return);
      } else {
        list->setCurrentItem(list->topLevelItem(pick));
        static_cast<QPushButton*>(chooser->Control(IDOK))->click();
      }
    };
  }
  std::vector<SeenChooser> seen;

 private:
  void Note(CDeviceChooserDlg& chooser) {
    SeenChooser s;
    QTreeWidget* list = chooser.List();
    for (int c = 0; c < list->columnCount(); ++c) s.headings << list->headerItem()->text(c);
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(r)->text(c);
      s.rows.push_back(cells);
    }
    s.current = list->indexOfTopLevelItem(list->currentItem());
    s.currentSelected = list->currentItem() != nullptr && list->currentItem()->isSelected();
    s.okEnabled = chooser.Control(IDOK)->isEnabled();
    s.caption = chooser.windowTitle();
    seen.push_back(s);
  }
};

bool WaitForResult(BoxAnswerer& boxes, CNorvaneDlg& dlg) {
  return QTest::qWaitFor([&] { return !boxes.shown.empty() && UpgradeButton(dlg)->isEnabled(); },
                         kGuardMs);
}

}  // namespace

class ChooserTest : public QObject {
  Q_OBJECT

 private:
  TestBus testBus_;

 private slots:
  void init() { testBus_.Begin(); }
  void cleanup() { testBus_.End(); }

  // Two devices: the chooser lists each once, the first selected; OK writes
  // the selected one and only it.
  void severalDevicesAskAndOkWritesOnlyTheChosenOne() {
    auto first = testBus_.bus->AddDevice(Named("BENCH-A"));
    auto secondConfig = Named("BENCH-B");
    secondConfig.interfaces = 2;  // one device, listed once
    auto second = testBus_.bus->AddDevice(secondConfig);
    LogLines log;
    CNorvaneDlg dlg;
    dlg.SetRunLog(log.Sink());
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer boxes(&dlg);
    ChooserAnswerer chooser(boxes, 1);
    UpgradeButton(dlg)->click();
    QVERIFY(WaitForResult(boxes, dlg));

    QCOMPARE(chooser.seen.size(), size_t{1});
    const SeenChooser& seen = chooser.seen[0];
    QCOMPARE(seen.caption, QStringLiteral("Choose a device"));
    QCOMPARE(seen.headings,
             (QStringList{"Serial number", "Location", "Product", "Vendor:product"}));
    QCOMPARE(seen.rows.size(), size_t{2});
    QCOMPARE(seen.rows[0], (QStringList{"BENCH-A", "emu-1", "Tarnix emulated device", kIds}));
    QCOMPARE(seen.rows[1], (QStringList{"BENCH-B", "emu-2", "Tarnix emulated device", kIds}));
    QCOMPARE(seen.current, 0);
    QVERIFY(seen.currentSelected);
    QVERIFY(seen.okEnabled);

    QCOMPARE(boxes.shown.size(), size_t{1});
    QCOMPARE(boxes.shown[0].text, QStringLiteral("Update is complete."));
    QCOMPARE(
        boxes.shown[0].informativeText,
        QStringLiteral("Device: serial BENCH-B at emu-2 (Tarnix emulated device, %1)").arg(kIds));
    QCOMPARE(boxes.shown[0].statusWhileShown,
             QStringLiteral("serial BENCH-B at emu-2: Update is complete."));
    QVERIFY(HoldsTheImage(*second));
    QCOMPARE(first->Record().writeCalls, uint64_t{0});
    QCOMPARE(first->Record().opens, uint64_t{0});
    QCOMPARE(log.lines.size(), size_t{1});
    QVERIFY2(log.lines[0].contains(QStringLiteral(" serial=BENCH-B location=emu-2: Update is "
                                                  "complete.")),
             qPrintable(log.lines[0]));
  }

  // Enter takes the row selected from the start: the first device.
  void enterInTheChooserWritesTheFirstDevice() {
    auto first = testBus_.bus->AddDevice(Named("BENCH-A"));
    auto second = testBus_.bus->AddDevice(Named("BENCH-B"));
    CNorvaneDlg dlg;
    dlg.SetRunLog(nullptr);
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer boxes(&dlg);
    ChooserAnswerer chooser(boxes, 0, true);
    UpgradeButton(dlg)->click();
    QVERIFY(WaitForResult(boxes, dlg));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("Update is complete."));
    QVERIFY(HoldsTheImage(*first));
    QCOMPARE(second->Record().writeCalls, uint64_t{0});
  }

  // Cancel writes nothing and shows nothing; the window is as it was.
  void cancelWritesNothing() {
    auto first = testBus_.bus->AddDevice(Named("BENCH-A"));
    auto second = testBus_.bus->AddDevice(Named("BENCH-B"));
    LogLines log;
    CNorvaneDlg dlg;
    dlg.SetRunLog(log.Sink());
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer boxes(&dlg);
    ChooserAnswerer chooser(boxes, -1);
    UpgradeButton(dlg)->click();
    QCOMPARE(chooser.seen.size(), size_t{1});
    QTest::qWait(50);
    QVERIFY(boxes.shown.empty());
    QVERIFY(log.lines.empty());
    QVERIFY(UpgradeButton(dlg)->isEnabled());
    QCOMPARE(Bar(dlg)->value(), 0);
    QCOMPARE(dlg.StatusText(), QString());
    QCOMPARE(first->Record().openAttempts + second->Record().openAttempts, uint64_t{0});
    QCOMPARE(first->Record().writeCalls + second->Record().writeCalls, uint64_t{0});
  }

  // One device present: no chooser, the run as it always was; the status
  // line names the device while it is written.
  void oneDeviceIsWrittenWithoutAskingAndNamedWhileWritten() {
    auto only = Named("ONLY", 2);
    only.interfaces = 2;
    auto device = testBus_.bus->AddDevice(only);
    CNorvaneDlg dlg;
    dlg.SetRunLog(nullptr);
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer boxes(&dlg);
    ChooserAnswerer chooser(boxes, 0);
    UpgradeButton(dlg)->click();
    QCOMPARE(dlg.StatusText(), QStringLiteral("Writing serial ONLY at emu-1"));
    // A tick of the progress timer adds the blocks acknowledged so far: after
    // six data reports at least one, as a block is sent at most five times.
    QVERIFY(QTest::qWaitFor([&] { return device->Record().dataReports > 5; }, kGuardMs));
    dlg.TickProgress();
    static const QRegularExpression writing(
        QStringLiteral("^Writing serial ONLY at emu-1: block [1-9][0-9]* of 652$"));
    QVERIFY2(dlg.StatusText().contains(writing), qPrintable(dlg.StatusText()));
    QVERIFY(WaitForResult(boxes, dlg));
    QVERIFY(chooser.seen.empty());
    QCOMPARE(boxes.shown[0].text, QStringLiteral("Update is complete."));
    QCOMPARE(boxes.shown[0].statusWhileShown,
             QStringLiteral("serial ONLY at emu-1: Update is complete."));
    QVERIFY(HoldsTheImage(*device));
  }

  // A device that went away between the chooser and the run: the run ends
  // as it does for a missing device, and says so.
  void aDeviceGoneAfterTheChoiceIsNotConnected() {
    auto first = testBus_.bus->AddDevice(Named("BENCH-A"));
    auto second = testBus_.bus->AddDevice(Named("BENCH-B"));
    CNorvaneDlg dlg;
    dlg.SetRunLog(nullptr);
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer boxes(&dlg);
    ChooserAnswerer chooser(boxes, 1);
    auto pick = boxes.onOther;
    boxes.onOther = [&](QWidget* modal) {
      second->Unplug();
      pick(modal);
    };
    UpgradeButton(dlg)->click();
    QVERIFY(WaitForResult(boxes, dlg));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("Devices not connected."));
    QCOMPARE(boxes.shown[0].informativeText,
             QStringLiteral("Device: serial BENCH-B at emu-2 (Tarnix emulated device, %1)\n"
                            "The device is no longer present.")
                 .arg(kIds));
    QCOMPARE(first->Record().writeCalls, uint64_t{0});
  }

  // The detail under the message: for a failure the block and attempts; for
  // a device this user may not open, the cause with the system's own text
  // and the fix. The first line stays the run's message exactly.
  void theResultBoxAddsTheCommandLinesDetail() {
    auto silent = Named("SILENT");
    silent.drop = emulator::FaultRule::From(10);  // header and blocks 0-8 answered
    testBus_.bus->AddDevice(silent);
    LogLines log;
    {
      CNorvaneDlg dlg;
      dlg.SetRunLog(log.Sink());
      QVERIFY(ShowAndActivate(dlg));
      BoxAnswerer boxes(&dlg);
      UpgradeButton(dlg)->click();
      QVERIFY(WaitForResult(boxes, dlg));
      QCOMPARE(boxes.shown[0].text, QStringLiteral("Failed to update."));
      QCOMPARE(boxes.shown[0].informativeText,
               QStringLiteral("Device: serial SILENT at emu-1 (Tarnix emulated device, %1)\n"
                              "Block 9 of 652 was not acknowledged after 5 attempts; the device "
                              "did not answer.")
                   .arg(kIds));
      QCOMPARE(log.lines.size(), size_t{1});
      QVERIFY2(log.lines[0].endsWith(QStringLiteral(": Failed to update. reason=no-answer block=9 "
                                                    "(block 9 of 652 was not acknowledged after "
                                                    "5 attempts; the device did not answer)")),
               qPrintable(log.lines[0]));
    }
    testBus_.End();
    testBus_.Begin();
    auto refused = Named("LOCKED");
    refused.openError = 5;  // no permission
    testBus_.bus->AddDevice(refused);
    CNorvaneDlg dlg;
    dlg.SetRunLog(nullptr);
    QVERIFY(ShowAndActivate(dlg));
    BoxAnswerer boxes(&dlg);
    UpgradeButton(dlg)->click();
    QCOMPARE(boxes.shown.size(), size_t{1});
    QCOMPARE(boxes.shown[0].text, QStringLiteral("Devices not connected."));
    const QString detail = boxes.shown[0].informativeText;
    QVERIFY2(detail.startsWith(QStringLiteral("Device: serial LOCKED at emu-1 (Tarnix emulated "
                                              "device, %1)\nPresent, but this user may "
                                              "not open it (Permission denied")
                                   .arg(kIds)),
             qPrintable(detail));
    QVERIFY(detail.contains(QStringLiteral("install the udev rule 70-tarnix-upgrade.rules")));
    QVERIFY(detail.contains(QStringLiteral("the user at the seat")));
  }

  // The chooser is laid out by its template, as the main window is.
  void theChooserFollowsItsTemplate() {
    const std::vector<ChooserRow> rows = {ChooserRow{u"A", u"a", u"x", u"1209:0023"},
                                          ChooserRow{u"B", u"b", u"y", u"1209:0024"}};
    CDeviceChooserDlg chooser(rows, nullptr);
    QVERIFY(ShowAndActivate(chooser));
    const tarnix_gui::DialogTemplate& t = tarnix_gui::ChooserDialogTemplate();
    const tarnix_gui::DialogBaseUnits base = tarnix_gui::BaseUnitsOf(QFontMetrics(chooser.font()));
    QCOMPARE(chooser.size(), QSize(tarnix_gui::DialogXToPixels(t.dialogUnits.width(), base),
                                   tarnix_gui::DialogYToPixels(t.dialogUnits.height(), base)));
    for (const tarnix_gui::ControlTemplate& c : t.controls) {
      if (c.id == IDC_STATIC) continue;
      QCOMPARE(chooser.Control(c.id)->geometry(),
               tarnix_gui::DialogRectToPixels(c.dialogUnits, base));
    }
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(chooser.List()));
    // With no row selected OK has nothing to choose.
    chooser.List()->clearSelection();
    QVERIFY(!chooser.Control(IDOK)->isEnabled());
    chooser.List()->setCurrentItem(chooser.List()->topLevelItem(1));
    QVERIFY(chooser.Control(IDOK)->isEnabled());
    // Escape cancels.
    QTest::keyClick(chooser.List(), Qt::Key_Escape);
    QCOMPARE(chooser.result(), static_cast<int>(QDialog::Rejected));
    QVERIFY(!chooser.Chosen().has_value());
  }
};

int RunChooserTests(int argc, char** argv) {
  ChooserTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "chooser_test.moc"
