/*
 * Scales template coordinates to pixels with integer arithmetic only. The dialog font's metrics
 * are reduced to a pair of base units, and each coordinate is then multiplied by its base unit and
 * divided by 4 across or 8 down in MulDiv, which does the rounding.
 */
#include "dialog_units.h"

#include <QFontMetrics>
#include <QString>
#include <climits>
#include <cstdint>

namespace tarnix_gui {

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  // Magnitudes fit in 64 bits: |product| <= 2^62 and |denominator| <= 2^31.
  const uint64_t magnitude =
      product < 0 ? static_cast<uint64_t>(-product) : static_cast<uint64_t>(product);
  // Widened before the negation, since negating INT_MIN as an int would overflow.
  const uint64_t divisor = denominator < 0
                               ? static_cast<uint64_t>(-static_cast<int64_t>(denominator))
                               : static_cast<uint64_t>(denominator);
  // Adding half the divisor rounds the magnitude: 7 * 6 / 4 gives (42 + 2) / 4 = 11, and -7 gives
  // -11.
  const uint64_t rounded = (magnitude + divisor / 2) / divisor;
  if (negative) {
    // The negative side reaches one further, to INT_MIN. As -1 is also an ordinary result, it does
    // not prove a failure.
    if (rounded > static_cast<uint64_t>(INT_MAX) + 1) return -1;
    return static_cast<int>(-static_cast<int64_t>(rounded));
  }
  if (rounded > static_cast<uint64_t>(INT_MAX)) return -1;
  return static_cast<int>(rounded);
}

QFont DialogFontFor(const char* templateFamily, int templatePointSize, const QFont& desktopFont) {
  const QString family = QString::fromLatin1(templateFamily);
  if (family.compare(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive) == 0 ||
      family.compare(QStringLiteral("MS Shell Dlg 2"), Qt::CaseInsensitive) == 0) {
    return desktopFont;
  }
  QFont font(family);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(templatePointSize);
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFontMetrics& metrics) {
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return BaseUnitsFromMeasures(metrics.horizontalAdvance(kLetters), metrics.height());
}

DialogBaseUnits BaseUnitsFromMeasures(int lettersWidth, int fontHeight) {
  // A width of 351 gives 351 / 26 = 13 half-units, then (13 + 1) / 2 = 7.
  DialogBaseUnits base;
  // Half-units first, then halved with rounding: the same integer steps the
  // Windows dialog manager takes, so both windows agree to the pixel for the
  // same font.
  base.x = (lettersWidth / 26 + 1) / 2;
  base.y = fontHeight;
  return base;
}

int DialogXToPixels(int x, DialogBaseUnits base) { return MulDiv(x, base.x, 4); }

int DialogYToPixels(int y, DialogBaseUnits base) { return MulDiv(y, base.y, 8); }

QRect DialogRectToPixels(const QRect& dialogUnits, DialogBaseUnits base) {
  // Separate rounding can move the far edge: with base.x 6, x = 1 and width = 1 become 2 each,
  // ending at 4, while 2 units alone make 3.
  return QRect(DialogXToPixels(dialogUnits.x(), base), DialogYToPixels(dialogUnits.y(), base),
               DialogXToPixels(dialogUnits.width(), base),
               DialogYToPixels(dialogUnits.height(), base));
}

}  // namespace tarnix_gui
