#include "gui-win32/norvane_dlg.h"

#include <commctrl.h>

#include "res/resource_ids.h"

namespace {

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// The name of the program's file without folder and extension: the title of
// its message boxes.
std::wstring ProgramName() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

CNorvaneDlg::CNorvaneDlg(HINSTANCE instance)
    : m_instance(instance),
      m_hIcon(LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_messageCaption(ProgramName()),
      m_run(*this) {}

// The run's destructor ends a worker that is still there; the owner has
// normally done so already through Shutdown.
CNorvaneDlg::~CNorvaneDlg() = default;

INT_PTR CNorvaneDlg::DoModal(HWND parent) {
  return DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_NORVANE_DIALOG), parent, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CNorvaneDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CNorvaneDlg* self;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CNorvaneDlg*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->m_hWnd.store(hwnd);
  } else {
    self = reinterpret_cast<CNorvaneDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  if (self == nullptr) return FALSE;
  const INT_PTR result = self->OnMessage(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->m_hWnd.store(nullptr);
  }
  return result;
}

INT_PTR CNorvaneDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND hwnd = m_hWnd.load();
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_BUTTON_UPGRADE && HIWORD(wParam) == BN_CLICKED) {
        m_run.OnUpgrade();
        return TRUE;
      }
      // Enter and Escape reach the dialog as IDOK and IDCANCEL; neither ends
      // it: only closing the window does.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) return TRUE;
      return FALSE;
    case WM_TIMER:
      m_run.OnTimer(static_cast<uintptr_t>(wParam));
      return FALSE;  // and the default handling
    case WM_UPGRADE_FINISHED:
      m_run.OnUpgradeFinished(static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam));
      return TRUE;
    case WM_CLOSE:
      // In every state: a run under way is ended by the owner once the
      // dialog has returned.
      EndDialog(hwnd, IDOK);
      return TRUE;
    case WM_PAINT:
      return OnPaint();
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_hIcon);
    default:
      return FALSE;
  }
}

BOOL CNorvaneDlg::OnInitDialog() {
  const HWND hwnd = m_hWnd.load();
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  wchar_t version[128] = {};
  LoadStringW(m_instance, IDS_VERSION, version, 128);
  const HWND combo = GetDlgItem(hwnd, IDC_COMBO_VERSION);
  SendMessageW(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(version));
  SendMessageW(combo, CB_SETCURSEL, 0, 0);

  const HWND progress = GetDlgItem(hwnd, IDC_PROGRESS);
  SendMessageW(progress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(progress, PBM_SETSTEP, 1, 0);
  SendMessageW(progress, PBM_SETPOS, 0, 0);

  wchar_t caption[256] = {};
  GetWindowTextW(hwnd, caption, 256);
  std::wstring title = caption;
  title += L" ";
  title += version;
  SetWindowTextW(hwnd, title.c_str());
  return TRUE;  // the first tab stop (Upgrade) takes the focus
}

BOOL CNorvaneDlg::OnPaint() {
  const HWND hwnd = m_hWnd.load();
  if (!IsIconic(hwnd)) return FALSE;  // the dialog paints itself
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(hwnd, &rect);
  const int x = (rect.right - rect.left - iconWidth + 1) / 2;
  const int y = (rect.bottom - rect.top - iconHeight + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(hwnd, &ps);
  return TRUE;
}

void CNorvaneDlg::EnableUpgradeButton(bool enabled) {
  EnableWindow(GetDlgItem(m_hWnd.load(), IDC_BUTTON_UPGRADE), enabled ? TRUE : FALSE);
}

void CNorvaneDlg::SetProgress(int32_t percent) {
  SendDlgItemMessageW(m_hWnd.load(), IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void CNorvaneDlg::StartTimer(uintptr_t id, uint32_t periodMs) {
  SetTimer(m_hWnd.load(), id, periodMs, nullptr);
}

void CNorvaneDlg::StopTimer(uintptr_t id) { KillTimer(m_hWnd.load(), id); }

void CNorvaneDlg::ShowMessage(const char16_t* text) {
  MessageBoxW(m_hWnd.load(), Wide(text), m_messageCaption.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void CNorvaneDlg::PostFinished(uintptr_t wParam, intptr_t lParam) {
  // A window that is gone drops the message; the owner's Shutdown ends the
  // run in that case.
  PostMessageW(m_hWnd.load(), WM_UPGRADE_FINISHED, static_cast<WPARAM>(wParam),
               static_cast<LPARAM>(lParam));
}
