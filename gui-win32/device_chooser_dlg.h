// The device chooser: dialog template IDD_CHOOSE_DEVICE with a report-view
// list, one row per physical device (serial number, location, product,
// vendor:product), the first selected. OK, Enter or a double click on a row
// chooses the selected device; Cancel, Escape or the close box chooses none.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "app/device_choice.h"

class CDeviceChooserDlg {
 public:
  CDeviceChooserDlg(HINSTANCE instance, const std::vector<ChooserRow>& rows);
  CDeviceChooserDlg(const CDeviceChooserDlg&) = delete;
  CDeviceChooserDlg& operator=(const CDeviceChooserDlg&) = delete;

  // Shows the chooser modally over `owner`; the row chosen, or nothing.
  std::optional<size_t> Ask(HWND owner);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog(HWND hwnd);
  void Choose(HWND hwnd);

  HINSTANCE m_instance;
  const std::vector<ChooserRow>& m_rows;
  std::optional<size_t> m_chosen;
};
