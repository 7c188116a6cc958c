#include "norvane_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#include "dialog_template.h"
#include "platform/tsan_annotations.h"
#include "resource.h"

using tarnix_gui::ControlKind;
using tarnix_gui::ControlTemplate;
using tarnix_gui::DialogTemplate;

namespace {

// The worker's finish message, carried by value so that nothing of the
// worker's is touched when it is handled.
class FinishedEvent : public QEvent {
 public:
  FinishedEvent(uintptr_t w, intptr_t l)
      : QEvent(CNorvaneDlg::kFinishedEventType), wParam(w), lParam(l) {}
  const uintptr_t wParam;
  const intptr_t lParam;
};

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/tarnix-upgrade-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

QString FromUtf16(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace

CNorvaneDlg::CNorvaneDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_run(*this) {
  const DialogTemplate& t = tarnix_gui::MainDialogTemplate();
  // The desktop's default font stands in for the template's shell font; the
  // dialog units, and so the whole layout, follow from its metrics.
  setFont(tarnix_gui::DialogFontFor(t.fontFamily, t.fontPointSize, QApplication::font()));
  m_baseUnits = tarnix_gui::BaseUnitsOf(QFontMetrics(font()));
  // The template's size is the client area; fixed, as the frame has no
  // sizing border.
  setFixedSize(tarnix_gui::DialogXToPixels(t.dialogUnits.width(), m_baseUnits),
               tarnix_gui::DialogYToPixels(t.dialogUnits.height(), m_baseUnits));
  setSizeGripEnabled(false);
  setWindowTitle(FromUtf16(t.caption));
  CreateControls();
  connect(m_upgradeButton, &QPushButton::clicked, this, &CNorvaneDlg::OnBnClickedUpgrade);
  OnInitDialog();
}

CNorvaneDlg::~CNorvaneDlg() {
  // Before any member or child goes: the worker calls back into this view.
  EndRun();
}

void CNorvaneDlg::CreateControls() {
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& c : tarnix_gui::MainDialogTemplate().controls) {
    QWidget* widget = nullptr;
    const QString text = FromUtf16(c.text);
    switch (c.kind) {
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(true);
        button->setDefault(c.kind == ControlKind::kDefPushButton);
        widget = button;
        break;
      }
      case ControlKind::kDropDownList:
        widget = new QComboBox(this);
        break;
      case ControlKind::kStatic: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::kProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
      case ControlKind::kAutoCheckBox:
        widget = new QCheckBox(text, this);
        break;
      case ControlKind::kEdit:
        widget = new QLineEdit(this);
        break;
    }
    widget->setProperty("controlId", c.id);
    if (c.id != IDC_STATIC) {
      widget->setObjectName(QString::number(c.id));
      m_controls.insert(c.id, widget);
    }
    widget->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::NoFocus);

    QRect r = tarnix_gui::DialogRectToPixels(c.dialogUnits, m_baseUnits);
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
  m_upgradeButton = static_cast<QPushButton*>(m_controls.value(IDC_BUTTON_UPGRADE));
  m_versionBox = static_cast<QComboBox*>(m_controls.value(IDC_COMBO_VERSION));
  m_progress = static_cast<QProgressBar*>(m_controls.value(IDC_PROGRESS));
}

void CNorvaneDlg::OnInitDialog() {
  // Big and small icon alike come from one multi-size icon. Painting it
  // while minimised is the window manager's part here.
  const QIcon icon = ApplicationIcon();
  setWindowIcon(icon);

  const QString version = LoadResourceString(IDS_VERSION);
  m_versionBox->insertItem(0, version);
  m_versionBox->setCurrentIndex(0);

  // The bar shows the run's percent; it is only ever set, never stepped.
  m_progress->setRange(0, 100);
  m_progress->setValue(0);

  setWindowTitle(windowTitle() + QLatin1Char(' ') + version);
  // The first control that takes the focus has it when the window opens.
  m_upgradeButton->setFocus(Qt::OtherFocusReason);
}

QWidget* CNorvaneDlg::Control(int id) const { return m_controls.value(id, nullptr); }

void CNorvaneDlg::OnBnClickedUpgrade() { m_run.OnUpgrade(); }

void CNorvaneDlg::EndRun() { m_run.Shutdown(); }

void CNorvaneDlg::EnableUpgradeButton(bool enabled) { m_upgradeButton->setEnabled(enabled); }

void CNorvaneDlg::SetProgress(int32_t percent) { m_progress->setValue(percent); }

void CNorvaneDlg::StartTimer(uintptr_t id, uint32_t periodMs) {
  QTimer*& timer = m_timers[id];
  if (timer == nullptr) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, id] { m_run.OnTimer(id); });
  }
  // Starting a running timer again restarts it with the new period.
  timer->start(static_cast<int>(std::min<uint32_t>(periodMs, INT32_MAX)));
}

void CNorvaneDlg::StopTimer(uintptr_t id) {
  if (QTimer* timer = m_timers.value(id, nullptr)) timer->stop();
}

void CNorvaneDlg::ShowMessage(const char16_t* text) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), FromUtf16(text),
                  QMessageBox::Ok, this);
  box.exec();
}

void CNorvaneDlg::PostFinished(uintptr_t wParam, intptr_t lParam) {
  // Worker thread. Posting never waits for the user interface thread; the
  // event belongs to the queue from here on, and the queue drops it should
  // this object be destroyed first.
  auto* e = new FinishedEvent(wParam, lParam);
  TARNIX_HAPPENS_BEFORE(&m_postOrder);
  QCoreApplication::postEvent(this, e);
}

bool CNorvaneDlg::event(QEvent* e) {
  if (e->type() == kFinishedEventType) {
    TARNIX_HAPPENS_AFTER(&m_postOrder);
    const auto* finished = static_cast<const FinishedEvent*>(e);
    // After a close the run has been shut down and ignores its last message.
    m_run.OnUpgradeFinished(finished->wParam, finished->lParam);
    return true;
  }
  return QDialog::event(e);
}

void CNorvaneDlg::accept() {}

void CNorvaneDlg::reject() {}

void CNorvaneDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Escape:
      // A focused push button has taken Enter before this; what reaches the
      // window would mean OK or Cancel, and neither does anything here.
      e->accept();
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

void CNorvaneDlg::closeEvent(QCloseEvent* e) {
  // The close box always closes, also during a run: end the run first, then
  // leave the modal loop.
  EndRun();
  done(QDialog::Rejected);
  e->accept();
}
