// The program as a user starts it: --help and --version answer without a
// display, a bad argument is a usage error in the command line's words, and
// Qt's own options still reach Qt.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "gui_tests.h"

namespace {

constexpr int kGuardMs = 120000;  // a hang guard only

struct Ended {
  int status = -1;
  QString out;
  QString err;
  bool normalExit = false;
};

// Runs the program with no display of any kind, and TARNIX_HID as given
// (unset when empty).
Ended RunProgram(const QStringList& args, const QString& bus = {}) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARNIX_HID"})
    environment.remove(name);
  if (!bus.isEmpty()) environment.insert(QStringLiteral("TARNIX_HID"), bus);
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(TARNIX_UPGRADE_PROGRAM), args);
  Ended ended;
  if (!process.waitForFinished(kGuardMs)) {
    process.kill();
    process.waitForFinished(kGuardMs);
    return ended;
  }
  ended.normalExit = process.exitStatus() == QProcess::NormalExit;
  ended.status = process.exitCode();
  ended.out = QString::fromUtf8(process.readAllStandardOutput());
  ended.err = QString::fromUtf8(process.readAllStandardError());
  return ended;
}

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void helpAndVersionAnswerWithoutADisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--help") << QStringList{"--help"}
                            << QStringLiteral("Usage: tarnix-upgrade [Qt options]");
    QTest::newRow("-h") << QStringList{"-h"}
                        << QStringLiteral("Usage: tarnix-upgrade [Qt options]");
    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringLiteral("tarnix-upgrade " TARNIX_VERSION " (vendor 0x");
    QTest::newRow("-V after a Qt option") << QStringList{"-style", "fusion", "-V"}
                                          << QStringLiteral("tarnix-upgrade " TARNIX_VERSION);
  }
  void helpAndVersionAnswerWithoutADisplay() {
    QFETCH(QStringList, args);
    QFETCH(QString, firstLine);
    const Ended ended = RunProgram(args);
    QVERIFY(ended.normalExit);
    QCOMPARE(ended.status, 0);
    QVERIFY2(ended.out.startsWith(firstLine), qPrintable(ended.out));
    QCOMPARE(ended.err, QString());
  }

  void badArgumentsAreUsageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << QStringLiteral("unknown option '--bogus'");
    QTest::newRow("after a Qt option")
        << QStringList{"-platform", "offscreen", "-x"} << QStringLiteral("unknown option '-x'");
    QTest::newRow("argument") << QStringList{"image.bin"}
                              << QStringLiteral("unexpected argument 'image.bin'");
    QTest::newRow("help with a value")
        << QStringList{"--help=all"} << QStringLiteral("option --help takes no value");
  }
  void badArgumentsAreUsageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const Ended ended = RunProgram(args);
    QVERIFY(ended.normalExit);
    QCOMPARE(ended.status, 64);
    QCOMPARE(ended.err, QStringLiteral("tarnix-upgrade: ") + error +
                            QStringLiteral("\nTry 'tarnix-upgrade --help'.\n"));
    QCOMPARE(ended.out, QString());
  }

  // A TARNIX_HID the window cannot use is refused as the command line
  // refuses it: the line on standard error, 64, and no window (with no
  // display at all, reaching Qt's start would end otherwise), never the
  // machine's own devices instead.
  void badBusSettingsAreUsageErrors_data() {
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("error");
    QTest::newRow("mistyped option")
        << QStringLiteral("emulated:latncy=3") << QStringLiteral("unknown emulator option 'latncy'");
    QTest::newRow("unknown bus") << QStringLiteral("bogus")
                                 << QStringLiteral("unknown HID bus 'bogus'");
  }
  void badBusSettingsAreUsageErrors() {
    QFETCH(QString, bus);
    QFETCH(QString, error);
    const Ended ended = RunProgram({}, bus);
    QVERIFY(ended.normalExit);
    QCOMPARE(ended.status, 64);
    QVERIFY2(ended.err.startsWith(QStringLiteral("tarnix-upgrade: TARNIX_HID: ") + error),
             qPrintable(ended.err));
    QCOMPARE(ended.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(ended.out, QString());
  }

  // A Qt option is not refused: Qt gets it, and here says it has no such
  // platform.
  void qtOptionsReachQt() {
    const Ended ended = RunProgram({"-platform", "no-such-platform"});
    QVERIFY(ended.status != 0 || !ended.normalExit);
    QVERIFY(ended.status != 64);
    QVERIFY2(ended.err.contains(QStringLiteral("no-such-platform")), qPrintable(ended.err));
  }
};

int RunProgramTests(int argc, char** argv) {
  ProgramTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "program_test.moc"
