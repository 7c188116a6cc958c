// The command line's observer of one device's run: its progress and its end
// become events for the output forms (render/renderer.h); the run's outcome
// is handed to the command as soon as it is in; the run's ticks and its
// worker's hand-over are carried by the shared message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/device_inventory.h"
#include "app/message_loop.h"
#include "app/run_observer.h"
#include "app/upgrade_run.h"
#include "render/renderer.h"

class RunView : public RunObserver, public RunThread {
 public:
  // `run` numbers the run in its command; `totalBlocks` is the image's
  // block count; `fastTicks`: a board shows the progress, which is read
  // more often than the window's bar then; `onMessage` runs once the run has
  // finished (its outcome is complete then).
  RunView(MessageLoop& loop, Renderer& forms, uint64_t run, const Device& device, int totalBlocks,
          bool fastTicks, std::function<void()> onMessage);

  // RunObserver
  void Progress(int done, int total) override;
  void Finished(const RunOutcome& outcome) override;
  // RunThread
  void StartTicks(uint32_t periodMs, std::function<void()> tick) override;
  void StopTicks() override;
  void Post(std::function<void()> call) override;

  bool HasMessage() const { return !message_.empty(); }
  const std::u16string& Message() const { return message_; }
  // Seconds from the worker's start to the run's message; negative when the
  // run never started a transfer.
  double TransferSeconds() const;

 private:
  MessageLoop& loop_;
  Renderer& forms_;
  const uint64_t run_;
  const Device& device_;
  const int totalBlocks_;
  const bool fastTicks_;
  std::function<void()> onMessage_;
  std::u16string message_;
  int32_t lastPercent_ = 0;
  uint64_t transferStartMs_ = 0;
  uint64_t transferEndMs_ = 0;
};
