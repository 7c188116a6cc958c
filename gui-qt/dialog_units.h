// Dialog units: the template lays controls out in units of the dialog font,
// a quarter of its average letter width across and an eighth of its height
// down, so the window scales with the font instead of with the screen.
#pragma once

#include <QFont>
#include <QRect>

class QFontMetrics;

namespace tarnix_gui {

// number * numerator / denominator through a 64-bit product, rounded half
// away from zero; -1 when the denominator is 0 or the result does not fit.
int MulDiv(int number, int numerator, int denominator);

struct DialogBaseUnits {
  int x = 0;  // average width of the 52 letters A-Z a-z, rounded
  int y = 0;  // ascent + descent
};

// The font a template's controls are measured and drawn in. "MS Shell Dlg"
// (and "MS Shell Dlg 2") name no typeface but the system's dialog font, so
// they map to the desktop's own default font, family and size: a user who
// enlarges it gets a proportionally larger window with the same layout. Any
// other family is taken as named, at the template's size, with a sans serif
// fallback.
QFont DialogFontFor(const char* templateFamily, int templatePointSize, const QFont& desktopFont);

DialogBaseUnits BaseUnitsOf(const QFontMetrics& metrics);
// The same from measures: the width of the 52 letters and the font height.
DialogBaseUnits BaseUnitsFromMeasures(int lettersWidth, int fontHeight);

// A control's x, y, width and height in dialog units to pixels, each value
// converted on its own, as controls made from a template are.
QRect DialogRectToPixels(const QRect& dialogUnits, DialogBaseUnits base);

// One horizontal or vertical dialog-unit value to pixels.
int DialogXToPixels(int x, DialogBaseUnits base);
int DialogYToPixels(int y, DialogBaseUnits base);

}  // namespace tarnix_gui
