/*
 * Shows a modal list of devices and gives back the index of the row picked, or nothing. Ask passes
 * the object through the dialog's creation parameter, and DialogProc keeps it in the window's user
 * data so that each later message reaches OnMessage. The list is filled once, in the order of
 * m_rows, so a list index is also an index into that vector. The result travels in m_chosen, not
 * in the dialog's return value.
 */
#include "gui-win32/device_chooser_dlg.h"

#include <commctrl.h>

#include <string>

#include "res/resource_ids.h"

namespace {

// The pointer is borrowed from the string, which must outlive the call it is passed to. The cast
// relies on wchar_t being 16 bits wide, as on Windows.
wchar_t* Wide(const std::u16string& text) {
  return const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text.c_str()));
}

// Room around a heading's text in its column: the header's margins.
constexpr int kHeadingPadding = 16;

HWND List(HWND hwnd) { return GetDlgItem(hwnd, IDC_DEVICE_LIST); }

// Starting at -1 searches from the first row; the result is -1 when no row is selected.
int SelectedRow(HWND hwnd) { return ListView_GetNextItem(List(hwnd), -1, LVNI_SELECTED); }

}  // namespace

// The rows are held by reference, so the caller's vector must outlive this object.
CDeviceChooserDlg::CDeviceChooserDlg(HINSTANCE instance, const std::vector<ChooserRow>& rows)
    : m_instance(instance), m_rows(rows) {}

std::optional<size_t> CDeviceChooserDlg::Ask(HWND owner) {
  // Without the reset, cancelling a second Ask would return the first one's row.
  m_chosen.reset();
  DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_CHOOSE_DEVICE), owner, DialogProc,
                  reinterpret_cast<LPARAM>(this));
  return m_chosen;
}

INT_PTR CALLBACK CDeviceChooserDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no pointer yet and get the
  // default handling.
  if (message == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
  auto* self = reinterpret_cast<CDeviceChooserDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  return self == nullptr ? FALSE : self->OnMessage(hwnd, message, wParam, lParam);
}

INT_PTR CDeviceChooserDlg::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(hwnd);
      return FALSE;  // the focus is on the list already
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        Choose(hwnd);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {  // also Escape and the close box
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom != IDC_DEVICE_LIST) return FALSE;
      if (header->code == LVN_ITEMCHANGED) {
        // OK needs a row: clicking beside the rows can leave none selected.
        EnableWindow(GetDlgItem(hwnd, IDOK), SelectedRow(hwnd) >= 0);
      } else if (header->code == NM_DBLCLK &&
                 reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem >= 0) {
        Choose(hwnd);
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void CDeviceChooserDlg::OnInitDialog(HWND hwnd) {
  const HWND list = List(hwnd);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
  for (size_t c = 0; c < kChooserColumnCount; ++c) {
    std::u16string heading = kChooserColumns[c];
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_SUBITEM;
    column.pszText = Wide(heading);
    column.iSubItem = static_cast<int>(c);
    ListView_InsertColumn(list, static_cast<int>(c), &column);
  }
  for (size_t r = 0; r < m_rows.size(); ++r) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(r);
    item.pszText = Wide(m_rows[r][0]);
    const int at = ListView_InsertItem(list, &item);
    for (size_t c = 1; c < kChooserColumnCount; ++c) {
      ListView_SetItemText(list, at, static_cast<int>(c), Wide(m_rows[r][c]));
    }
  }
  // Each column as wide as its widest text and its heading; the last one
  // takes the rest of the list's width.
  for (size_t c = 0; c + 1 < kChooserColumnCount; ++c) {
    const int column = static_cast<int>(c);
    ListView_SetColumnWidth(list, column, LVSCW_AUTOSIZE);
    std::u16string heading = kChooserColumns[c];
    const int headingWidth = ListView_GetStringWidth(list, Wide(heading)) + kHeadingPadding;
    // With a heading 60 pixels wide the column needs 76: one autosized to 50 is widened, one at 90
    // stays.
    if (ListView_GetColumnWidth(list, column) < headingWidth) {
      ListView_SetColumnWidth(list, column, headingWidth);
    }
  }
  // Comes after the other columns, since the width left over depends on theirs.
  ListView_SetColumnWidth(list, static_cast<int>(kChooserColumnCount - 1),
                          LVSCW_AUTOSIZE_USEHEADER);
  ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // With no rows, nothing was selected above and OK is disabled here.
  EnableWindow(GetDlgItem(hwnd, IDOK), SelectedRow(hwnd) >= 0);
  SetFocus(list);
}

void CDeviceChooserDlg::Choose(HWND hwnd) {
  const int row = SelectedRow(hwnd);
  if (row < 0) return;
  m_chosen = static_cast<size_t>(row);
  EndDialog(hwnd, IDOK);
}
