#include "dialog_template.h"

#include "resource.h"

namespace tarnix_gui {
namespace {

// The tables are read from the Windows resource script at build time, so
// both windows have one layout. The hidden controls are never shown, read or
// written; they keep their places so that ids and the tab order stay those
// of the template.
#define TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle)
#define TARNIX_CONTROL(id, kind, text, visible, tabStop, x, y, width, height, cls, style) \
  {id, ControlKind::kind, text, visible, tabStop, QRect(x, y, width, height)},
constexpr ControlTemplate kMainControls[] = {
#include "main_dialog.inc"
};
constexpr ControlTemplate kChooserControls[] = {
#include "chooser_dialog.inc"
};
#undef TARNIX_DIALOG
#undef TARNIX_CONTROL

#define TARNIX_CONTROL(id, kind, text, visible, tabStop, x, y, width, height, cls, style)
#define TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle) \
  { id, QRect(x, y, width, height), caption, font, points, kMainControls }
const DialogTemplate kMainDialog =
#include "main_dialog.inc"
    ;
#undef TARNIX_DIALOG
#define TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle) \
  { id, QRect(x, y, width, height), caption, font, points, kChooserControls }
const DialogTemplate kChooserDialog =
#include "chooser_dialog.inc"
    ;
#undef TARNIX_DIALOG
#undef TARNIX_CONTROL

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMainDialog; }

const DialogTemplate& ChooserDialogTemplate() { return kChooserDialog; }

}  // namespace tarnix_gui
