#include "app/upgrade_run.h"

#include "platform/last_error.h"
#include "base/text.h"

UpgradeRun::UpgradeRun(UpgradeView& view) : m_view(view), m_locateImage(LocateEmbeddedImage) {}

UpgradeRun::~UpgradeRun() { Shutdown(); }

void UpgradeRun::SetImageLocator(std::function<bool(FirmwareImage&)> locate) {
  m_locateImage = std::move(locate);
}

int32_t UpgradeRun::Progress() const { return ProgressValue(&m_nProgress); }

bool UpgradeRun::BlockProgress(int& done, int& total) const {
  const CProtocol* protocol = m_deviceManager.CurrentProtocol();
  if (protocol == nullptr || protocol->BlockCount() == 0) return false;
  done = protocol->BlocksAcknowledged();
  total = protocol->BlockCount();
  return true;
}

int UpgradeRun::FoundIndexToOpen() const {
  if (m_devicePath.empty()) return 0;
  const DeviceTable& found = m_deviceManager.Found();
  for (int i = 0; i < found.Count(); ++i) {
    if (base::EqualsIgnoringAsciiCase(found.DescriptorAt(i).devicePath, m_devicePath)) return i;
  }
  return found.Count();  // the blank record: no connection
}

bool UpgradeRun::Connect() {
  m_outcome = RunOutcome{};
  FirmwareImage image;
  if (!m_locateImage || !m_locateImage(image) || image.data == nullptr || image.size == 0) {
    m_outcome.result = RunOutcome::Result::kNoImage;
    m_view.ShowMessage(kMsgFailed);
    return false;
  }
  m_pImage = image.data;
  m_nImageSize = image.size;

  m_deviceManager.BuildCatalogue();
  if (m_discovery) {
    m_deviceManager.AdoptDiscovery(*m_discovery);
    m_discovery.reset();
  } else {
    m_deviceManager.Discover();
  }
  const int index = FoundIndexToOpen();
  m_deviceManager.OpenConnection(index);
  m_outcome.devicePath = m_deviceManager.Found().DescriptorAt(index).devicePath;
  if (m_deviceManager.CurrentProtocol() == nullptr) {
    m_outcome.result = RunOutcome::Result::kNotConnected;
    m_outcome.openFailure = m_deviceManager.LastOpenFailure();
    m_view.ShowMessage(kMsgNotConnected);
    return false;
  }
  return true;
}

void UpgradeRun::OnUpgrade() {
  if (m_bReady == 0 || m_shutDown) return;
  if (!Connect()) return;
  m_view.EnableUpgradeButton(false);
  m_bReady = 0;
  StoreProgress(&m_nProgress, 0);
  m_view.SetProgress(0);
  m_finishPosted.store(false, std::memory_order_relaxed);
  platform::SetLastSystemError(0);
  if (!Start()) {
    m_outcome.result = RunOutcome::Result::kNotStarted;
    m_outcome.startError = platform::LastSystemError();
    m_view.ShowMessage(kMsgFailed);
    m_view.EnableUpgradeButton(true);
    m_bReady = 1;
    return;  // the connection stays open until the next click
  }
  m_view.StartTimer(IDT_PROGRESS, kProgressPeriodMs);
}

void UpgradeRun::Probe() {
  if (m_bReady == 0 || m_shutDown) return;
  if (!Connect()) return;
  m_deviceManager.CloseConnection();
  m_outcome.result = RunOutcome::Result::kReady;
}

void UpgradeRun::OnTimer(uintptr_t timerId) {
  if (timerId == IDT_PROGRESS) m_view.SetProgress(Progress());
}

uint32_t UpgradeRun::Run() {
  CProtocol* protocol = m_deviceManager.CurrentProtocol();
  const int result = protocol ? protocol->Download(m_pImage, m_nImageSize, &m_nProgress) : 0;
  // Note what happened while the connection still exists; the user
  // interface thread reads it once the posted message has arrived.
  RunOutcome& outcome = m_workerOutcome;
  outcome = RunOutcome{};
  outcome.result = result ? RunOutcome::Result::kComplete : RunOutcome::Result::kFailed;
  if (protocol) {
    outcome.stopped = protocol->StopRequested();
    outcome.blocks = protocol->BlockCount();
    const auto& failure = protocol->LastFailure();
    if (!result && failure) outcome.failure.emplace(*failure);
  }
  m_finishPosted.store(true, std::memory_order_release);
  m_view.PostFinished(kFinishedWParam, result);
  return 0;
}

intptr_t UpgradeRun::OnUpgradeFinished(uintptr_t wParam, intptr_t) {
  if (wParam != kFinishedWParam || m_shutDown) return 1;
  // Only the worker's own message counts. A window's message queue takes
  // posts from other programs too: one that arrives while the worker still
  // downloads must neither close the connection under it nor report a result
  // it does not have.
  if (!m_finishPosted.exchange(false, std::memory_order_acq_rel)) return 1;
  // The worker posted after Download returned; let it finish returning so
  // that the connection is closed with no thread left inside it.
  WaitForBody();
  AdoptWorkerOutcome();
  // The worker's result, as it recorded it; the message's copy is the same
  // for the worker's own message and not to be trusted for any other.
  const bool complete = m_outcome.result == RunOutcome::Result::kComplete;
  m_deviceManager.CloseConnection();
  m_view.StopTimer(IDT_PROGRESS);
  if (complete) m_view.SetProgress(100);
  m_view.ShowMessage(complete ? kMsgComplete : kMsgFailed);
  m_view.EnableUpgradeButton(true);
  m_bReady = 1;
  m_view.SetProgress(0);
  return 1;
}

void UpgradeRun::Stop() {
  if (!BodyRunning()) return;
  if (CProtocol* protocol = m_deviceManager.CurrentProtocol()) protocol->RequestStop();
}

void UpgradeRun::Shutdown() {
  m_shutDown = true;
  if (BodyRunning()) {
    if (CProtocol* protocol = m_deviceManager.CurrentProtocol()) protocol->RequestStop();
  }
  WaitForBody();
  // The finish message of a run ended here will be ignored: its record
  // becomes the outcome now, so that the owner can tell where it stopped.
  if (m_finishPosted.exchange(false, std::memory_order_acq_rel)) AdoptWorkerOutcome();
  m_deviceManager.CloseConnection();
}

void UpgradeRun::AdoptWorkerOutcome() {
  // The worker's record joins what the run learnt before it started.
  m_outcome.result = m_workerOutcome.result;
  m_outcome.blocks = m_workerOutcome.blocks;
  m_outcome.stopped = m_workerOutcome.stopped;
  m_outcome.failure = std::move(m_workerOutcome.failure);
}
