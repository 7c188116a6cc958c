#include "app/upgrade_run.h"

#include "platform/last_error.h"
#include "base/text.h"

UpgradeRun::UpgradeRun(RunThread& thread, RunObserver& observer)
    : m_thread(thread), m_observer(observer), m_locateImage(LocateEmbeddedImage) {}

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
    return false;
  }
  m_pImage = image.data;
  m_nImageSize = image.size;
  m_nBlocks = (image.size + kImageBlockSize - 1) / kImageBlockSize;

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
    return false;
  }
  return true;
}

void UpgradeRun::OnUpgrade() {
  if (m_bReady == 0 || m_shutDown) return;
  if (!Connect()) {
    m_observer.Finished(m_outcome);
    return;
  }
  m_bReady = 0;
  StoreProgress(&m_nProgress, 0);
  m_observer.Progress(0, 0);
  m_finishPosted.store(false, std::memory_order_relaxed);
  platform::SetLastSystemError(0);
  if (!Start()) {
    m_outcome.result = RunOutcome::Result::kNotStarted;
    m_outcome.startError = platform::LastSystemError();
    Report();
    return;  // the connection stays open until the next attempt
  }
  m_thread.StartTicks(kProgressPeriodMs, [this] { Tick(); });
}

void UpgradeRun::Report() {
  // No run starts while the front end reports this one (a window's result
  // box is up); the next may start once it has.
  m_observer.Finished(m_outcome);
  m_bReady = 1;
}

void UpgradeRun::Probe() {
  if (m_bReady == 0 || m_shutDown) return;
  if (!Connect()) {
    m_observer.Finished(m_outcome);
    return;
  }
  m_deviceManager.CloseConnection();
  m_outcome.result = RunOutcome::Result::kReady;
}

void UpgradeRun::Tick() {
  int done = 0;
  int total = 0;
  BlockProgress(done, total);  // 0 of 0 until the transfer is under way
  m_observer.Progress(done, total);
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
  m_thread.Post([this] { Finish(); });
  return 0;
}

void UpgradeRun::Finish() {
  // A run shut down meanwhile took the worker's record already.
  if (m_shutDown || !m_finishPosted.exchange(false, std::memory_order_acq_rel)) return;
  // The worker posted after Download returned; let it finish returning so
  // that the connection is closed with no thread left inside it.
  WaitForBody();
  AdoptWorkerOutcome();
  const bool complete = m_outcome.result == RunOutcome::Result::kComplete;
  m_deviceManager.CloseConnection();
  m_thread.StopTicks();
  if (complete) m_observer.Progress(m_nBlocks, m_nBlocks);
  Report();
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
