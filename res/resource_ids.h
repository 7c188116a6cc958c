// Identifiers of the program's resources and of the dialogs' controls, one
// list for the Windows resource script and both windows' code.
#pragma once

#define IDD_NORVANE_DIALOG 102
#define IDD_CHOOSE_DEVICE 103
#define IDR_MAINFRAME 128
#define IDS_VERSION 129

#define IDC_EDIT_VID 1105
#define IDC_EDIT_PID 1106
#define IDC_CHECK_EDIT 1108
#define IDC_COMBO_VERSION 1109
#define IDC_PROGRESS 1111
#define IDC_BUTTON_UPGRADE 1101
// The device chooser's list, and the main window's status line below the
// template's controls.
#define IDC_DEVICE_LIST 1112
#define IDC_STATUS 1113

// A control that is never addressed (static texts).
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
