#include "dialog_template.h"

#include <array>

#include "resource.h"

namespace tarnix_gui {
namespace {

using K = ControlKind;

// The hidden controls are never shown, read or written; they keep their
// places so that ids and the tab order stay those of the template.
constexpr std::array<ControlTemplate, 12> kControls{{
    {IDC_BUTTON_UPGRADE, K::kPushButton, u"Upgrade", true, true, QRect(124, 52, 50, 14)},
    {IDOK, K::kDefPushButton, u"OK", false, true, QRect(7, 52, 13, 14)},
    {IDCANCEL, K::kPushButton, u"Cancel", false, true, QRect(21, 52, 13, 14)},
    // For a drop-down list the height is that of the dropped list.
    {IDC_COMBO_VERSION, K::kDropDownList, u"", true, true, QRect(49, 14, 235, 53)},
    {IDC_STATIC, K::kStatic, u"Version", true, false, QRect(15, 14, 30, 12)},
    {IDC_PROGRESS, K::kProgressBar, u"", true, false, QRect(49, 33, 235, 12)},
    {IDC_STATIC, K::kStatic, u"加密", false, false, QRect(41, 58, 15, 8)},
    {IDC_CHECK_EDIT, K::kAutoCheckBox, u"允许编辑", false, true, QRect(26, 56, 44, 10)},
    {IDC_STATIC, K::kStatic, u"PID：", false, false, QRect(34, 58, 19, 8)},
    {IDC_EDIT_VID, K::kEdit, u"", false, true, QRect(7, 52, 40, 14)},
    {IDC_EDIT_PID, K::kEdit, u"", false, true, QRect(7, 52, 40, 14)},
    {IDC_STATIC, K::kStatic, u"Progress", true, false, QRect(14, 35, 30, 12)},
}};

const DialogTemplate kMainDialog{
    IDD_NORVANE_DIALOG, QRect(0, 0, 302, 72), u"Tarnix Firmware Upgrade", "MS Shell Dlg", 9,
    kControls};

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMainDialog; }

}  // namespace tarnix_gui
