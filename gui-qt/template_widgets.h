// A dialog template made into Qt widgets: the dialog takes the template's
// font (the desktop's for the shell font), size and caption, and each
// control becomes a child widget placed in dialog units of that font, in
// template order (also the tab order). Both the main window and the device
// chooser are made this way, so the resource script stays the one source of
// their layouts.
#pragma once

#include <QHash>

#include "dialog_template.h"
#include "dialog_units.h"

class QDialog;
class QWidget;

namespace tarnix_gui {

// Sets the dialog's font, fixed size (the template's client area) and
// caption; returns the base units its controls are placed in.
DialogBaseUnits PrepareDialog(QDialog& dialog, const DialogTemplate& t);

// Makes the template's controls as children of `dialog`. Each carries its id
// in the "controlId" property; the map holds all but the unaddressed statics
// (IDC_STATIC). Hidden controls stay hidden and out of the tab chain.
QHash<int, QWidget*> CreateTemplateControls(QDialog& dialog, const DialogTemplate& t,
                                            DialogBaseUnits base);

}  // namespace tarnix_gui
