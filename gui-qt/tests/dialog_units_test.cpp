/*
 * Checks the arithmetic that turns dialog units into pixels, from the rounding division up through
 * base units, the dialog font and whole rectangles. Qt Test runs each slot ending in _data first,
 * then calls the slot of the same name once per row, and QFETCH reads the columns by name and
 * type. The expected values are fixed numbers, except in the font metrics test, which compares two
 * ways of computing the same result. The rows need no window; the font cases need the application
 * object that main creates before running them.
 */
#include <QFontMetrics>
#include <QTest>
#include <climits>

#include "dialog_units.h"
#include "gui_tests.h"

using tarnix_gui::DialogBaseUnits;

class DialogUnitsTest : public QObject {
  Q_OBJECT

 private slots:
  void mulDivRoundsHalfAwayFromZero_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 124 << 6 << 4 << 186;
    QTest::newRow("quarter down") << 5 << 1 << 4 << 1;
    QTest::newRow("three quarters up") << 7 << 1 << 4 << 2;
    // 52 * 13 / 8 is 84.5, an exact half, so it must give 85; the next row mirrors it to -85,
    // where rounding halves toward positive infinity would give -84.
    QTest::newRow("half up") << 52 << 13 << 8 << 85;
    QTest::newRow("negative half away") << -52 << 13 << 8 << -85;
    QTest::newRow("negative numerator") << 3 << -1 << 2 << -2;
    QTest::newRow("negative denominator") << 3 << 1 << -2 << -2;
    QTest::newRow("all negative") << -3 << -1 << -2 << -2;
    QTest::newRow("zero") << 0 << 9 << 7 << 0;
    // The product does not fit in an int though the quotient does, so the intermediate value has
    // to be wider.
    QTest::newRow("64-bit product") << INT_MAX << INT_MAX << INT_MAX << INT_MAX;
    QTest::newRow("smallest int") << INT_MIN << 1 << 1 << INT_MIN;
    // A result outside int and a zero denominator both give -1, which a valid division can also
    // yield, so -1 alone does not prove failure.
    QTest::newRow("overflow") << INT_MAX << 2 << 1 << -1;
    QTest::newRow("division by zero") << 1 << 1 << 0 << -1;
  }
  void mulDivRoundsHalfAwayFromZero() {
    QFETCH(int, number);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, expected);
    QCOMPARE(tarnix_gui::MulDiv(number, numerator, denominator), expected);
  }

  void baseUnitsFromMeasures_data() {
    QTest::addColumn<int>("lettersWidth");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("expectedX");
    QTest::addColumn<int>("expectedY");
    // The width covers 52 letters, so x is width / 52 rounded to nearest: 338 / 52 is exactly 6.5
    // and gives 7, while 389 / 52 is about 7.48 and stays 7. The height passes through as y.
    QTest::newRow("6.0") << 312 << 13 << 6 << 13;
    QTest::newRow("6.25 rounds down") << 325 << 13 << 6 << 13;
    QTest::newRow("6.5 rounds up") << 338 << 15 << 7 << 15;
    QTest::newRow("6.73 rounds up") << 350 << 15 << 7 << 15;
    QTest::newRow("7.48 rounds down") << 389 << 16 << 7 << 16;
  }
  void baseUnitsFromMeasures() {
    QFETCH(int, lettersWidth);
    QFETCH(int, height);
    QFETCH(int, expectedX);
    QFETCH(int, expectedY);
    const DialogBaseUnits base = tarnix_gui::BaseUnitsFromMeasures(lettersWidth, height);
    QCOMPARE(base.x, expectedX);
    QCOMPARE(base.y, expectedY);
  }

  void baseUnitsOfAFontUseItsLettersAndHeight() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(9);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const DialogBaseUnits base = tarnix_gui::BaseUnitsOf(metrics);
    QCOMPARE(base.y, metrics.height());
    // Height 0 is enough here because only x is compared.
    QCOMPARE(base.x, tarnix_gui::BaseUnitsFromMeasures(width, 0).x);
    QVERIFY(base.x > 0);
  }

  void dialogFontFollowsTheDesktopForTheShellFont_data() {
    QTest::addColumn<QString>("templateFamily");
    QTest::addColumn<bool>("isDesktopFont");
    QTest::newRow("shell font") << QStringLiteral("MS Shell Dlg") << true;
    QTest::newRow("shell font 2") << QStringLiteral("MS Shell Dlg 2") << true;
    QTest::newRow("other case") << QStringLiteral("ms shell dlg") << true;
    QTest::newRow("a named face") << QStringLiteral("Tahoma") << false;
  }
  void dialogFontFollowsTheDesktopForTheShellFont() {
    QFETCH(QString, templateFamily);
    QFETCH(bool, isDesktopFont);
    QFont desktop(QStringLiteral("DejaVu Serif"));
    // Family and size both differ from the template's, so a font built from the template cannot
    // pass for the desktop's.
    desktop.setPointSizeF(13.5);
    // The named array keeps the bytes behind constData() alive during the call.
    const QByteArray family = templateFamily.toLatin1();
    const QFont font = tarnix_gui::DialogFontFor(family.constData(), 9, desktop);
    if (isDesktopFont) {
      QCOMPARE(font, desktop);
    } else {
      // family() reports the requested name, so the face need not be installed.
      QCOMPARE(font.family(), templateFamily);
      QCOMPARE(font.pointSize(), 9);
    }
  }

  void rectsConvertEachValue_data() {
    QTest::addColumn<QRect>("dialogUnits");
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<QRect>("expected");
    // 52 * 13 / 8 = 84.5 and 14 * 13 / 8 = 22.75: rounded on their own,
    // not through the bottom edge (66 * 13 / 8 = 107.25).
    QTest::newRow("upgrade at 6x13") << QRect(124, 52, 50, 14) << 6 << 13 << QRect(186, 85, 75, 23);
    QTest::newRow("upgrade at 7x15") << QRect(124, 52, 50, 14) << 7 << 15 << QRect(217, 98, 88, 26);
    // Height 12 * 15 / 8 is 22.5 and rounds up to 23, while width 235 * 7 / 4 is 411.25 and rounds
    // down to 411.
    QTest::newRow("progress at 7x15")
        << QRect(49, 33, 235, 12) << 7 << 15 << QRect(86, 62, 411, 23);
    QTest::newRow("dialog at 6x13") << QRect(0, 0, 302, 72) << 6 << 13 << QRect(0, 0, 453, 117);
  }
  void rectsConvertEachValue() {
    QFETCH(QRect, dialogUnits);
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(QRect, expected);
    DialogBaseUnits base;
    base.x = baseX;
    base.y = baseY;
    QCOMPARE(tarnix_gui::DialogRectToPixels(dialogUnits, base), expected);
  }
};

int RunDialogUnitsTests(int argc, char** argv) {
  DialogUnitsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_units_test.moc"
