#include "app/upgrade_run.h"

#include "platform/text.h"
#include "protocol/protocol_mq84.h"

UpgradeRun::UpgradeRun(UpgradeView& view) : m_view(view), m_locateImage(LocateEmbeddedImage) {}

UpgradeRun::~UpgradeRun() { Shutdown(); }

void UpgradeRun::SetImageLocator(std::function<bool(FirmwareImage&)> locate) {
  m_locateImage = std::move(locate);
}

int32_t UpgradeRun::Progress() const { return ProgressValue(&m_nProgress); }

int UpgradeRun::FoundIndexToOpen() const {
  if (m_devicePath.empty()) return 0;
  const DeviceTable& found = m_deviceManager.Found();
  for (int i = 0; i < found.Count(); ++i) {
    if (platform::EqualsIgnoringAsciiCase(found.DescriptorAt(i).devicePath, m_devicePath)) return i;
  }
  return found.Count();  // the blank record: no connection
}

void UpgradeRun::OnUpgrade() {
  if (m_bReady == 0) return;
  FirmwareImage image;
  if (!m_locateImage || !m_locateImage(image) || image.data == nullptr || image.size == 0) {
    m_view.ShowMessage(kMsgFailed);
    return;
  }
  m_pImage = image.data;
  m_nImageSize = image.size;

  m_deviceManager.BuildCatalogue();
  m_deviceManager.Discover();
  m_deviceManager.OpenConnection(FoundIndexToOpen());
  if (m_deviceManager.CurrentProtocol() == nullptr) {
    m_view.ShowMessage(kMsgNotConnected);
    return;
  }
  m_view.EnableUpgradeButton(false);
  m_bReady = 0;
  StoreProgress(&m_nProgress, 0);
  m_view.SetProgress(0);
  if (!Start()) {
    m_view.ShowMessage(kMsgFailed);
    m_view.EnableUpgradeButton(true);
    m_bReady = 1;
    return;  // the connection stays open until the next click
  }
  m_view.StartTimer(IDT_PROGRESS, kProgressPeriodMs);
}

void UpgradeRun::OnTimer(uintptr_t timerId) {
  if (timerId == IDT_PROGRESS) m_view.SetProgress(Progress());
}

uint32_t UpgradeRun::Run() {
  CProtocol* protocol = m_deviceManager.CurrentProtocol();
  const int result = protocol ? protocol->Download(m_pImage, m_nImageSize, &m_nProgress) : 0;
  m_view.PostFinished(kFinishedWParam, result);
  return 0;
}

intptr_t UpgradeRun::OnUpgradeFinished(uintptr_t wParam, intptr_t lParam) {
  if (wParam != kFinishedWParam) return 1;
  // The worker posted after Download returned; let it finish returning so
  // that the connection is closed with no thread left inside it.
  WaitForBody();
  m_deviceManager.CloseConnection();
  m_view.StopTimer(IDT_PROGRESS);
  if (lParam != 0) m_view.SetProgress(100);
  m_view.ShowMessage(lParam != 0 ? kMsgComplete : kMsgFailed);
  m_view.EnableUpgradeButton(true);
  m_bReady = 1;
  m_view.SetProgress(0);
  return 1;
}

void UpgradeRun::Shutdown() {
  if (BodyRunning()) {
    if (CProtocol* protocol = m_deviceManager.CurrentProtocol()) protocol->RequestStop();
  }
  WaitForBody();
  m_deviceManager.CloseConnection();
}
