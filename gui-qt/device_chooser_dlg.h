// The device chooser: template IDD_CHOOSE_DEVICE made into a Qt dialog, one
// row per physical device (serial number, location, product, vendor:product)
// with the first selected. OK, Enter or a double click on a row chooses the
// selected device; Cancel, Escape or the close box chooses none.
#pragma once

#include <QDialog>
#include <QHash>
#include <optional>
#include <vector>

#include "app/device_choice.h"

class QTreeWidget;

class CDeviceChooserDlg : public QDialog {
  Q_OBJECT

 public:
  CDeviceChooserDlg(const std::vector<ChooserRow>& rows, QWidget* parent);

  // Shows the chooser modally; the row chosen, or nothing.
  static std::optional<size_t> Ask(const std::vector<ChooserRow>& rows, QWidget* parent);

  // The template control with this id; null for an unknown id.
  QWidget* Control(int id) const { return m_controls.value(id, nullptr); }
  QTreeWidget* List() const { return m_list; }
  // Once the dialog has ended: the row chosen, or nothing after Cancel.
  std::optional<size_t> Chosen() const;

 private:
  QHash<int, QWidget*> m_controls;  // children, owned by the dialog
  QTreeWidget* m_list = nullptr;
};
