#include "gui-win32/norvane_dlg.h"

#include <commctrl.h>

#include <utility>

#include "app/run_report.h"
#include "gui-win32/device_chooser_dlg.h"
#include "base/text.h"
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

// A box's text: the message, and the detail as a second paragraph.
std::u16string TwoParagraphs(const char16_t* first, const std::u16string& second) {
  std::u16string text = first;
  if (!second.empty()) text += u"\n\n" + second;
  return text;
}

}  // namespace

CNorvaneDlg::CNorvaneDlg(HINSTANCE instance)
    : m_instance(instance),
      m_hIcon(LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_messageCaption(ProgramName()),
      m_run(*this, *this) {}

// The run's destructor ends a worker that is still there; the owner has
// normally done so already through Shutdown.
CNorvaneDlg::~CNorvaneDlg() = default;

INT_PTR CNorvaneDlg::DoModal(HWND parent) {
  return DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_NORVANE_DIALOG), parent, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

void CNorvaneDlg::Shutdown() {
  m_run.Shutdown();
  if (!m_runUnreported) return;
  // A run under way was stopped by closing the window; its box never comes.
  m_runUnreported = false;
  m_endedUnfinished = m_run.Outcome().result != RunOutcome::Result::kComplete;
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

INT_PTR CNorvaneDlg::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  const HWND hwnd = m_hWnd.load();
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_BUTTON_UPGRADE && HIWORD(wParam) == BN_CLICKED) {
        OnUpgrade();
        return TRUE;
      }
      // Enter and Escape reach the dialog as IDOK and IDCANCEL; neither ends
      // it: only closing the window does.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) return TRUE;
      return FALSE;
    case WM_TIMER:
      if (wParam == IDT_PROGRESS && m_tick) m_tick();
      return FALSE;  // and the default handling
    case WM_UPGRADE_FINISHED: {
      // Only the worker's own message counts: another wParam, or a 2025
      // from another program with no hand-over queued, changes nothing.
      if (wParam != kFinishedWParam) return TRUE;
      std::function<void()> finish = TakePosted();
      if (!finish) return TRUE;
      if (m_confirming) {
        // The result waits until the close question is answered.
        m_deferredFinish = std::move(finish);
        return TRUE;
      }
      finish();
      return TRUE;
    }
    case WM_CLOSE:
      // A run under way is ended by the owner once the dialog has returned.
      if (OnClose()) EndDialog(hwnd, IDOK);
      return TRUE;
    case WM_SIZE:
      // The status bar keeps to the bottom edge.
      if (m_status != nullptr) SendMessageW(m_status, WM_SIZE, 0, 0);
      return FALSE;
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
  CreateStatusBar();
  return TRUE;  // the first tab stop (Upgrade) takes the focus
}

void CNorvaneDlg::CreateStatusBar() {
  // Below the template's rectangle, which keeps its layout: the window grows
  // by the status bar's height, and the bar puts itself at the bottom.
  const HWND hwnd = m_hWnd.load();
  m_status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS)), m_instance,
                             nullptr);
  if (m_status == nullptr) return;
  RECT bar;
  RECT window;
  GetWindowRect(m_status, &bar);
  GetWindowRect(hwnd, &window);
  SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left,
               window.bottom - window.top + (bar.bottom - bar.top),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(m_status, WM_SIZE, 0, 0);
}

void CNorvaneDlg::SetStatus(const std::string& text) {
  if (m_status == nullptr) return;
  const std::u16string wide = base::Utf8ToUtf16(text);
  SendMessageW(m_status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(wide.c_str())));
}

void CNorvaneDlg::OnUpgrade() {
  // A click queued before the button was disabled finds a run going: no
  // device is listed under it, and the run ignores the click.
  if (!m_run.Ready()) return;
  const HWND hwnd = m_hWnd.load();
  const bool chosen = m_target.Choose(m_run, [this, hwnd](const std::vector<ChooserRow>& rows) {
    CDeviceChooserDlg chooser(m_instance, rows);
    return chooser.Ask(hwnd);
  });
  if (!chosen) return;  // cancelled: nothing is written
  m_run.OnUpgrade();
  if (m_run.Ready()) return;  // it could not start, and has said so
  m_running = true;
  EnableWindow(GetDlgItem(hwnd, IDC_BUTTON_UPGRADE), FALSE);
  if (const Device* device = m_target.Chosen()) {
    m_runUnreported = true;
    SetStatus(WritingStatus(*device, 0, 0));
  }
}

bool CNorvaneDlg::OnClose() {
  if (!m_runUnreported) return true;
  const std::u16string question = TwoParagraphs(kCloseQuestion, kCloseQuestionDetail);
  m_confirming = true;
  const int answer = MessageBoxW(m_hWnd.load(), Wide(question.c_str()), m_messageCaption.c_str(),
                                 MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  m_confirming = false;
  // A run that ended while the question was up shows its result now.
  if (const auto finished = std::exchange(m_deferredFinish, nullptr)) finished();
  return answer == IDYES;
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

void CNorvaneDlg::Progress(int done, int total) {
  SendDlgItemMessageW(m_hWnd.load(), IDC_PROGRESS, PBM_SETPOS,
                      static_cast<WPARAM>(ProgressPercent(done, total)), 0);
  const Device* device = m_target.Chosen();
  if (m_runUnreported && device != nullptr && total > 0) {
    SetStatus(WritingStatus(*device, done, total));
  }
}

void CNorvaneDlg::StartTicks(uint32_t periodMs, std::function<void()> tick) {
  m_tick = std::move(tick);
  SetTimer(m_hWnd.load(), IDT_PROGRESS, periodMs, nullptr);
}

void CNorvaneDlg::StopTicks() { KillTimer(m_hWnd.load(), IDT_PROGRESS); }

void CNorvaneDlg::Finished(const RunOutcome& outcome) {
  // Every run ends here but one stopped by closing the window (Shutdown).
  m_runUnreported = false;
  const char16_t* text = MessageOf(outcome);
  const Device* device = m_target.Chosen();
  SetStatus(ResultStatus(device, text));
  const std::u16string box =
      TwoParagraphs(text, base::Utf8ToUtf16(ResultDetail(outcome, device)));
  const HWND hwnd = m_hWnd.load();
  MessageBoxW(hwnd, Wide(box.c_str()), m_messageCaption.c_str(), MB_OK | MB_ICONEXCLAMATION);
  // After the box: the next run may start, from an empty bar.
  EnableWindow(GetDlgItem(hwnd, IDC_BUTTON_UPGRADE), TRUE);
  if (std::exchange(m_running, false)) SendDlgItemMessageW(hwnd, IDC_PROGRESS, PBM_SETPOS, 0, 0);
}

void CNorvaneDlg::Post(std::function<void()> call) {
  // Worker thread. The hand-over waits in the queue; message 2025 tells the
  // window to take it. A window that is gone drops the message; the owner's
  // Shutdown ends the run in that case.
  {
    std::lock_guard<std::mutex> hold(m_postedLock);
    m_posted.push_back(std::move(call));
  }
  PostMessageW(m_hWnd.load(), WM_UPGRADE_FINISHED, kFinishedWParam, 0);
}

std::function<void()> CNorvaneDlg::TakePosted() {
  std::lock_guard<std::mutex> hold(m_postedLock);
  if (m_posted.empty()) return nullptr;
  std::function<void()> call = std::move(m_posted.front());
  m_posted.pop_front();
  return call;
}
