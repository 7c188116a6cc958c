// Resource identifiers of the window (the dialog template, its controls and
// the string table) and the string table's texts.
#pragma once

#include <QString>

#include "res/resource_ids.h"

// The dialog manager's own identifiers, which Windows programs take from its
// headers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The string table; an empty string for an unknown identifier.
QString LoadResourceString(int id);
