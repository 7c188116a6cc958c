// Resource identifiers of the window: the dialog template, its controls and
// the string table, numbered as the program has always numbered them.
#pragma once

#include <QString>

inline constexpr int IDD_NORVANE_DIALOG = 102;
inline constexpr int IDS_VERSION = 129;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_BUTTON_UPGRADE = 1101;
inline constexpr int IDC_EDIT_VID = 1105;
inline constexpr int IDC_EDIT_PID = 1106;
inline constexpr int IDC_CHECK_EDIT = 1108;
inline constexpr int IDC_COMBO_VERSION = 1109;
inline constexpr int IDC_PROGRESS = 1111;

// The string table; an empty string for an unknown identifier.
QString LoadResourceString(int id);
