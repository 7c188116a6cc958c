#include "page_run.h"

#include <cstdio>

#include "app/run_report.h"
#include "base/text.h"

namespace {

constexpr char kPageProgram[] = "tarnix-upgrade-web";
constexpr char16_t kPathPrefix[] = u"webhid:";

std::string DeviceLabel(const Device& device) {
  return (device.productName.empty() ? std::string() : device.productName + " ") + "(" +
         device.Ids() + ")";
}

}  // namespace

void PageRun::Handle(const page::Request& request) {
  switch (request.command) {
    case page::Command::kList:
      NameDevices();
      break;
    case page::Command::kUpgrade:
      Upgrade(request);
      break;
    case page::Command::kNone:
      break;
  }
}

void PageRun::NameDevices() {
  // What the core's table can serve, matched by the same catalogue as the
  // desktop programs'; the page's numbers are the paths' tails.
  const Inventory inventory = TakeInventory();
  std::string lines;
  const std::string prefix = base::Utf16ToUtf8(kPathPrefix);
  for (const Device& d : inventory.devices) {
    if (!d.inTable || d.path.rfind(prefix, 0) != 0) continue;
    lines += d.path.substr(prefix.size()) + "\t" + DeviceLabel(d) + "\n";
  }
  page::ShowDevices(lines);
}

bool PageRun::CopyPickedImage(int32_t size, FirmwareImage& image) {
  // Read once, bounded: a file the device cannot take is not read at all.
  if (size <= 0 || size > kMaxImageSize) return false;
  m_pickedImage.assign(static_cast<size_t>(size), 0);
  if (page::CopyPickedFile(m_pickedImage.data(), size) != size) return false;
  image.data = m_pickedImage.data();
  image.size = size;
  return true;
}

void PageRun::Upgrade(const page::Request& request) {
  if (!m_run.Ready()) return;
  const Inventory inventory = TakeInventory();
  const std::u16string path =
      request.device == 0 ? std::u16string()
                          : kPathPrefix + base::Utf8ToUtf16(std::to_string(request.device));
  m_chosen.reset();
  for (const Device& d : inventory.devices) {
    if (!path.empty() && d.inTable && base::EqualsIgnoringAsciiCase(d.openPath, path)) {
      m_chosen = d;
    }
  }
  // The device the page chose; a path no longer among the devices listed
  // opens nothing, and with no device the run finds none ("Devices not
  // connected.").
  m_run.SetDevicePath(path);
  m_run.UseDiscovery(path.empty() ? std::make_shared<const std::vector<FoundInterface>>()
                                  : inventory.interfaces);
  if (request.imageSize >= 0) {
    const int32_t size = request.imageSize;
    m_run.SetImageLocator([this, size](FirmwareImage& image) { return CopyPickedImage(size, image); });
  } else {
    m_run.SetImageLocator(LocateEmbeddedImage);
  }
  // A device reaches the page only through the browser's own chooser or the
  // site's policy, a choice the person made for this page: the page writes
  // the image it carries, the stand-in of a repository build included.
  m_run.SetStandInAllowed(true);
  m_run.OnUpgrade();
  if (m_run.Ready()) return;  // it could not start, and has said so
  page::SetButtonEnabled(false);
  if (m_chosen) {
    m_writing = true;
    page::SetStatus(WritingStatus(*m_chosen, 0, 0));
  }
}

void PageRun::Progress(int done, int total) {
  page::SetProgress(ProgressPercent(done, total));
  if (m_writing && m_chosen && total > 0) page::SetStatus(WritingStatus(*m_chosen, done, total));
}

void PageRun::Finished(const RunOutcome& outcome) {
  m_writing = false;
  const char16_t* text = MessageOf(outcome);
  const Device* device = m_chosen ? &*m_chosen : nullptr;
  // The run's line, as the Linux window writes it, on the browser's console.
  std::printf("%s\n", RunLogLine(kPageProgram, outcome, device).c_str());
  std::fflush(stdout);
  page::SetStatus(ResultStatus(device, text));
  page::ShowMessage(base::Utf16ToUtf8(text), ResultDetail(outcome, device).Text());
  // Modal, as the window's box: the next run waits until the user closed it.
  page::AwaitMessageClosed();
  page::SetProgress(0);  // the next run starts from an empty bar
}
