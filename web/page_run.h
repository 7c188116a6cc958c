// The page's upgrade run: the one place where the page meets the core's
// upgrade run. It plays the window's part for UpgradeRun (a button, a bar, a
// timer, a modal message, the worker's finish message) on the core's run
// thread, and names the device it writes as the windows do.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/device_inventory.h"
#include "app/message_loop.h"
#include "app/upgrade_run.h"
#include "app/upgrade_view.h"
#include "page_link.h"

class PageRun final : public UpgradeView {
 public:
  explicit PageRun(MessageLoop& loop) : m_loop(loop), m_run(*this) {}
  ~PageRun() override { m_run.Shutdown(); }

  // A command of the page's, on the run thread.
  void Handle(const page::Request& request);

  void EnableUpgradeButton(bool enabled) override;
  void SetProgress(int32_t percent) override;
  void StartTimer(uintptr_t id, uint32_t periodMs) override;
  void StopTimer(uintptr_t id) override;
  void ShowMessage(const char16_t* text) override;
  void PostFinished(uintptr_t wParam, intptr_t lParam) override;

 private:
  void NameDevices();
  void Upgrade(const page::Request& request);
  bool CopyPickedImage(int32_t size, FirmwareImage& image);

  MessageLoop& m_loop;
  UpgradeRun m_run;
  std::optional<Device> m_chosen;      // the device the run was pointed at
  std::vector<uint8_t> m_pickedImage;  // the user's file, for the run that uses it
  bool m_writing = false;              // a run writes and has not said how it ended
};
