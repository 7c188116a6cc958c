// The command line's view of one upgrade run: progress on standard error (a
// redrawn bar on a terminal, a line every 10 percent otherwise, or JSON
// events), messages recorded as the run's result, timers and the finish
// message carried by the shared message loop.
#pragma once

#include <cstdint>
#include <string>

#include "app/message_loop.h"
#include "app/upgrade_run.h"
#include "app/upgrade_view.h"

class TerminalView : public UpgradeView {
 public:
  struct Style {
    bool json = false;
    bool terminal = false;
    bool quietProgress = false;  // several devices at once draw one shared line
  };

  TerminalView(MessageLoop& loop, Style style);
  void Attach(UpgradeRun& run) { run_ = &run; }

  void EnableUpgradeButton(bool) override {}
  void SetProgress(int32_t percent) override;
  void StartTimer(uintptr_t id, uint32_t periodMs) override;
  void StopTimer(uintptr_t id) override;
  void ShowMessage(const char16_t* text) override;
  void PostFinished(uintptr_t wParam, intptr_t lParam) override;

  bool HasMessage() const { return !message_.empty(); }
  const std::u16string& Message() const { return message_; }
  int32_t LastPercent() const { return lastPercent_; }
  std::string DeviceLabel() const;
  // Seconds from the worker's start to the run's message; negative when the
  // run never started a transfer.
  double TransferSeconds() const;

 private:
  void Draw(int32_t percent);

  MessageLoop& loop_;
  const Style style_;
  UpgradeRun* run_ = nullptr;
  std::u16string message_;
  int32_t lastPercent_ = 0;
  int32_t lastPrintedTenth_ = -1;
  uint64_t startMs_ = 0;  // first progress drawn
  uint64_t transferStartMs_ = 0;
  uint64_t transferEndMs_ = 0;
};
