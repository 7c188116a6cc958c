#include "template_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "resource.h"

namespace tarnix_gui {
namespace {

QWidget* MakeControl(const ControlTemplate& c, QDialog& dialog) {
  const QString text = QString::fromUtf16(c.text);
  switch (c.kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton: {
      auto* button = new QPushButton(text, &dialog);
      button->setAutoDefault(true);
      button->setDefault(c.kind == ControlKind::kDefPushButton);
      return button;
    }
    case ControlKind::kDropDownList:
      return new QComboBox(&dialog);
    case ControlKind::kStatic: {
      auto* label = new QLabel(text, &dialog);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ControlKind::kProgressBar: {
      auto* bar = new QProgressBar(&dialog);
      bar->setTextVisible(false);
      return bar;
    }
    case ControlKind::kAutoCheckBox:
      return new QCheckBox(text, &dialog);
    case ControlKind::kEdit:
      return new QLineEdit(&dialog);
    case ControlKind::kListView: {
      // A report view: whole rows, one at a time, headings that do not sort.
      auto* list = new QTreeWidget(&dialog);
      list->setRootIsDecorated(false);
      list->setItemsExpandable(false);
      list->setUniformRowHeights(true);
      list->setAllColumnsShowFocus(true);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setSelectionBehavior(QAbstractItemView::SelectRows);
      list->setSortingEnabled(false);
      list->header()->setSectionsClickable(false);
      return list;
    }
  }
  return nullptr;
}

}  // namespace

DialogBaseUnits PrepareDialog(QDialog& dialog, const DialogTemplate& t) {
  // The desktop's default font stands in for the template's shell font; the
  // dialog units, and so the whole layout, follow from its metrics.
  dialog.setFont(DialogFontFor(t.fontFamily, t.fontPointSize, QApplication::font()));
  const DialogBaseUnits base = BaseUnitsOf(QFontMetrics(dialog.font()));
  // The template's size is the client area; fixed, as the frame has no
  // sizing border.
  dialog.setFixedSize(DialogXToPixels(t.dialogUnits.width(), base),
                      DialogYToPixels(t.dialogUnits.height(), base));
  dialog.setSizeGripEnabled(false);
  dialog.setWindowTitle(QString::fromUtf16(t.caption));
  return base;
}

QHash<int, QWidget*> CreateTemplateControls(QDialog& dialog, const DialogTemplate& t,
                                            DialogBaseUnits base) {
  QHash<int, QWidget*> controls;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& c : t.controls) {
    QWidget* widget = MakeControl(c, dialog);
    widget->setProperty("controlId", c.id);
    if (c.id != IDC_STATIC) {
      widget->setObjectName(QString::number(c.id));
      controls.insert(c.id, widget);
    }
    widget->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::NoFocus);

    QRect r = DialogRectToPixels(c.dialogUnits, base);
    if (c.kind == ControlKind::kDropDownList) {
      // The template's height is the box with its list dropped; closed, the
      // box keeps its own height and the rest bounds the list.
      auto* box = static_cast<QComboBox*>(widget);
      const int closedHeight = box->sizeHint().height();
      const int rowHeight = std::max(1, box->fontMetrics().height());
      box->setMaxVisibleItems(std::max(1, (r.height() - closedHeight) / rowHeight));
      r.setHeight(closedHeight);
    }
    widget->setGeometry(r);
    // Hidden ones are marked hidden explicitly, so showing the window does
    // not show them and the focus chain skips them.
    widget->setVisible(c.visible);

    if (c.tabStop) {
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    }
  }
  return controls;
}

}  // namespace tarnix_gui
