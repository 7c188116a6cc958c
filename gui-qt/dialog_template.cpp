#include "dialog_template.h"

#include "resource.h"

namespace tarnix_gui {
namespace {

// The table is read from the Windows resource script at build time, so both
// windows have one layout. The hidden controls are never shown, read or
// written; they keep their places so that ids and the tab order stay those
// of the template.
#define TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle)
#define TARNIX_CONTROL(id, kind, text, visible, tabStop, x, y, width, height, cls, style) \
  {id, ControlKind::kind, text, visible, tabStop, QRect(x, y, width, height)},
constexpr ControlTemplate kControls[] = {
#include "main_dialog.inc"
};
#undef TARNIX_DIALOG
#undef TARNIX_CONTROL

#define TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle) \
  { id, QRect(x, y, width, height), caption, font, points, kControls }
#define TARNIX_CONTROL(id, kind, text, visible, tabStop, x, y, width, height, cls, style)
const DialogTemplate kMainDialog =
#include "main_dialog.inc"
    ;
#undef TARNIX_DIALOG
#undef TARNIX_CONTROL

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMainDialog; }

}  // namespace tarnix_gui
