#include "norvane_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/run_report.h"
#include "app/window_arguments.h"
#include "device_chooser_dlg.h"
#include "platform/tsan_annotations.h"
#include "resource.h"
#include "template_widgets.h"

namespace {

// The worker's hand-over, carried by value so that nothing of the worker's
// is touched when it is handled.
class FinishedEvent : public QEvent {
 public:
  explicit FinishedEvent(std::function<void()> c)
      : QEvent(CNorvaneDlg::kFinishedEventType), call(std::move(c)) {}
  const std::function<void()> call;
};

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/tarnix-upgrade-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

QString FromUtf16(const char16_t* text) { return QString::fromUtf16(text); }

// The width of a box's second part, in dialog units: about the main window's.
constexpr int kDetailWidthDu = 240;

// A box with a second part is given the width of a short paragraph, so that
// the detail reads as lines rather than a narrow column.
void GiveDetailRoom(QMessageBox& box, int width) {
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

void LogToStandardError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

CNorvaneDlg::CNorvaneDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_log(LogToStandardError),
      m_run(*this, *this) {
  const tarnix_gui::DialogTemplate& t = tarnix_gui::MainDialogTemplate();
  m_baseUnits = tarnix_gui::PrepareDialog(*this, t);
  m_controls = tarnix_gui::CreateTemplateControls(*this, t, m_baseUnits);
  m_upgradeButton = static_cast<QPushButton*>(m_controls.value(IDC_BUTTON_UPGRADE));
  m_versionBox = static_cast<QComboBox*>(m_controls.value(IDC_COMBO_VERSION));
  m_progress = static_cast<QProgressBar*>(m_controls.value(IDC_PROGRESS));
  CreateStatusLine();
  connect(m_upgradeButton, &QPushButton::clicked, this, &CNorvaneDlg::OnBnClickedUpgrade);
  OnInitDialog();
}

CNorvaneDlg::~CNorvaneDlg() {
  // Before any member or child goes: the worker calls back into this view.
  EndRun();
}

void CNorvaneDlg::CreateStatusLine() {
  // Below the template's rectangle, which keeps its layout: the window grows
  // by the status line's height.
  m_status = new QStatusBar(this);
  m_status->setObjectName(QString::number(IDC_STATUS));
  m_status->setSizeGripEnabled(false);
  m_statusText = new QLabel(m_status);
  m_statusText->setTextFormat(Qt::PlainText);
  m_statusText->setIndent(tarnix_gui::DialogXToPixels(4, m_baseUnits));
  // Long texts are cut at the window's edge rather than widening it.
  m_statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_status->addWidget(m_statusText, 1);
  const int height = m_status->sizeHint().height();
  m_status->setGeometry(0, this->height(), width(), height);
  setFixedSize(width(), this->height() + height);
}

void CNorvaneDlg::OnInitDialog() {
  // Big and small icon alike come from one multi-size icon. Painting it
  // while minimised is the window manager's part here.
  const QIcon icon = ApplicationIcon();
  setWindowIcon(icon);

  const QString version = LoadResourceString(IDS_VERSION);
  m_versionBox->insertItem(0, version);
  m_versionBox->setCurrentIndex(0);

  // The bar shows the run's percent; it is only ever set, never stepped. Its
  // text is drawn where the style draws one.
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(true);

  setWindowTitle(windowTitle() + QLatin1Char(' ') + version);
  // The first control that takes the focus has it when the window opens.
  m_upgradeButton->setFocus(Qt::OtherFocusReason);
}

QWidget* CNorvaneDlg::Control(int id) const { return m_controls.value(id, nullptr); }

QString CNorvaneDlg::StatusText() const { return m_statusText->text(); }

void CNorvaneDlg::SetStatus(const std::string& text) {
  m_statusText->setText(QString::fromStdString(text));
}

void CNorvaneDlg::OnBnClickedUpgrade() {
  // A click queued before the button was disabled finds a run going: no
  // device is listed under it, and the run ignores the click.
  if (!m_run.Ready()) return;
  const bool chosen = m_target.Choose(m_run, [this](const std::vector<ChooserRow>& rows) {
    return CDeviceChooserDlg::Ask(rows, this);
  });
  if (!chosen) return;  // cancelled: nothing is written
  m_run.OnUpgrade();
  if (m_run.Ready()) return;  // it could not start, and has said so
  m_running = true;
  m_upgradeButton->setEnabled(false);
  if (const Device* device = m_target.Chosen()) {
    m_runUnreported = true;
    SetStatus(WritingStatus(*device, 0, 0));
  }
}

void CNorvaneDlg::EndRun() {
  m_run.Shutdown();
  if (!m_runUnreported) return;
  // A run under way was stopped here; its result box never comes.
  m_runUnreported = false;
  const RunOutcome& outcome = m_run.Outcome();
  m_endedUnfinished = outcome.result != RunOutcome::Result::kComplete;
  if (m_log) m_log(RunLogLine(kWindowProgram, outcome, m_target.Chosen()));
}

void CNorvaneDlg::Progress(int done, int total) {
  m_progress->setValue(ProgressPercent(done, total));
  const Device* device = m_target.Chosen();
  if (m_runUnreported && device != nullptr && total > 0) {
    SetStatus(WritingStatus(*device, done, total));
  }
}

void CNorvaneDlg::StartTicks(uint32_t periodMs, std::function<void()> tick) {
  m_tick = std::move(tick);
  if (m_ticks == nullptr) {
    m_ticks = new QTimer(this);
    connect(m_ticks, &QTimer::timeout, this, &CNorvaneDlg::TickProgress);
  }
  // Starting a running timer again restarts it with the new period.
  m_ticks->start(static_cast<int>(std::min<uint32_t>(periodMs, INT32_MAX)));
}

void CNorvaneDlg::StopTicks() {
  if (m_ticks != nullptr) m_ticks->stop();
}

void CNorvaneDlg::TickProgress() {
  if (m_tick) m_tick();
}

void CNorvaneDlg::Finished(const RunOutcome& outcome) {
  // Every run ends here but one stopped by closing the window (EndRun).
  m_runUnreported = false;
  const char16_t* text = MessageOf(outcome);
  const Device* device = m_target.Chosen();
  if (m_log) m_log(RunLogLine(kWindowProgram, outcome, device));
  SetStatus(ResultStatus(device, text));
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), FromUtf16(text),
                  QMessageBox::Ok, this);
  const std::string detail = ResultDetail(outcome, device);
  if (!detail.empty()) {
    box.setInformativeText(QString::fromStdString(detail));
    GiveDetailRoom(box, tarnix_gui::DialogXToPixels(kDetailWidthDu, m_baseUnits));
  }
  // Device names come from the device: shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
  // After the box: the next run may start, from an empty bar.
  m_upgradeButton->setEnabled(true);
  if (std::exchange(m_running, false)) m_progress->setValue(0);
}

void CNorvaneDlg::Post(std::function<void()> call) {
  // Worker thread. Posting never waits for the user interface thread; the
  // event belongs to the queue from here on, and the queue drops it should
  // this object be destroyed first.
  auto* e = new FinishedEvent(std::move(call));
  TARNIX_HAPPENS_BEFORE(&m_postOrder);
  QCoreApplication::postEvent(this, e);
}

bool CNorvaneDlg::event(QEvent* e) {
  if (e->type() == kFinishedEventType) {
    TARNIX_HAPPENS_AFTER(&m_postOrder);
    const auto* finished = static_cast<const FinishedEvent*>(e);
    if (m_confirming) {
      // The result waits until the close question is answered.
      m_deferredFinish = finished->call;
      return true;
    }
    // After a close the run has been shut down and ignores its hand-over.
    finished->call();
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

bool CNorvaneDlg::ConfirmClose() {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                  FromUtf16(kCloseQuestion), QMessageBox::Yes | QMessageBox::No, this);
  box.setInformativeText(FromUtf16(kCloseQuestionDetail));
  GiveDetailRoom(box, tarnix_gui::DialogXToPixels(kDetailWidthDu, m_baseUnits));
  box.setDefaultButton(QMessageBox::No);
  m_confirming = true;
  const bool close = box.exec() == QMessageBox::Yes;
  m_confirming = false;
  return close;
}

void CNorvaneDlg::CloseAtOnce() {
  m_closeAtOnce = true;
  close();
}

void CNorvaneDlg::closeEvent(QCloseEvent* e) {
  if (!m_closeAtOnce && m_runUnreported) {
    const bool close = ConfirmClose();
    // A run that ended while the question was up shows its result now,
    // unless a quit signal came meanwhile: that closes at once, and EndRun
    // takes the result.
    if (const auto finished = std::exchange(m_deferredFinish, nullptr)) {
      if (!m_closeAtOnce) finished();
    }
    if (!close && !m_closeAtOnce) {
      e->ignore();
      return;
    }
  }
  // End the run first (after the report in flight), then leave the modal
  // loop.
  EndRun();
  done(QDialog::Rejected);
  e->accept();
}
