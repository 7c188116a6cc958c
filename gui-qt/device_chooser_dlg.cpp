/*
 * Turns a list of rows into a modal question and the user's pick back into an index. The
 * constructor builds the controls from the template, adds the rows in the order given and ties OK
 * to the selection. Chosen then reads the dialog's result and the selected row; its index fits the
 * caller's vector because nothing here sorts or removes rows.
 */
#include "device_chooser_dlg.h"

#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include "resource.h"
#include "template_widgets.h"

CDeviceChooserDlg::CDeviceChooserDlg(const std::vector<ChooserRow>& rows, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  const tarnix_gui::DialogTemplate& t = tarnix_gui::ChooserDialogTemplate();
  const tarnix_gui::DialogBaseUnits base = tarnix_gui::PrepareDialog(*this, t);
  m_controls = tarnix_gui::CreateTemplateControls(*this, t, base);
  // The casts are unchecked: the template must declare this id as the list, and IDOK and IDCANCEL
  // as push buttons.
  m_list = static_cast<QTreeWidget*>(m_controls.value(IDC_DEVICE_LIST));
  auto* ok = static_cast<QPushButton*>(m_controls.value(IDOK));
  auto* cancel = static_cast<QPushButton*>(m_controls.value(IDCANCEL));

  QStringList headings;
  for (const char16_t* heading : kChooserColumns) headings << QString::fromUtf16(heading);
  m_list->setHeaderLabels(headings);
  for (const ChooserRow& row : rows) {
    QStringList cells;
    for (const std::u16string& cell : row) cells << QString::fromStdU16String(cell);
    m_list->addTopLevelItem(new QTreeWidgetItem(cells));
  }
  // Each column as wide as its widest text; the last takes the rest.
  for (int column = 0; column + 1 < m_list->columnCount(); ++column) {
    m_list->resizeColumnToContents(column);
  }
  if (m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(0));

  // OK needs a row: clicking beside the rows can leave none selected.
  connect(m_list, &QTreeWidget::itemSelectionChanged, this,
          [this, ok] { ok->setEnabled(!m_list->selectedItems().isEmpty()); });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The first row was selected before the handler above was connected, so OK's state is set once
  // by hand. With no rows it starts disabled.
  ok->setEnabled(!m_list->selectedItems().isEmpty());
  m_list->setFocus(Qt::OtherFocusReason);
}

std::optional<size_t> CDeviceChooserDlg::Chosen() const {
  // The list keeps its selection after a Cancel, so the result code has to be tested first.
  if (result() != QDialog::Accepted) return std::nullopt;
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return static_cast<size_t>(m_list->indexOfTopLevelItem(selected.front()));
}

std::optional<size_t> CDeviceChooserDlg::Ask(const std::vector<ChooserRow>& rows, QWidget* parent) {
  CDeviceChooserDlg chooser(rows, parent);
  // The return value can be dropped, as Chosen reads the same code through result().
  chooser.exec();
  return chooser.Chosen();
}
