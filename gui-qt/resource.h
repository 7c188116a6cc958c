// Resource identifiers of the window: the dialog template, its controls and
// the string table, numbered as the program has always numbered them.
#pragma once

#include <QString>

#include "res/resource_ids.h"

// The dialog manager's own identifiers, which Windows programs take from its
// headers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;

// The string table; an empty string for an unknown identifier.
QString LoadResourceString(int id);
