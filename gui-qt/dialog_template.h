// The dialog templates as data (102, the main window, and the device
// chooser): size, caption and font, and the controls in template order,
// which is also their tab and drawing order.
// The window is built from this table so that the layout stays one readable
// list rather than a page of widget calls.
#pragma once

#include <QRect>
#include <span>

namespace tarnix_gui {

enum class ControlKind {
  kPushButton,
  kDefPushButton,
  kDropDownList,  // a combo box whose list only drops down; no typing
  kStatic,        // left-aligned text
  kProgressBar,
  kAutoCheckBox,
  kEdit,      // auto-scrolling horizontally, with a border
  kListView,  // rows under column headings, one selected at a time
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char16_t* text;
  bool visible;
  bool tabStop;
  QRect dialogUnits;  // x, y, width, height
};

struct DialogTemplate {
  int id;
  QRect dialogUnits;
  const char16_t* caption;
  const char* fontFamily;
  int fontPointSize;
  std::span<const ControlTemplate> controls;
};

const DialogTemplate& MainDialogTemplate();
const DialogTemplate& ChooserDialogTemplate();

}  // namespace tarnix_gui
