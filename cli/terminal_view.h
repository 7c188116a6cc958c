// The command line's observer of one device's run: progress on standard
// error (a row of the board on a terminal, a labelled line every 10 percent
// otherwise) or as JSON events; the run's outcome is handed to the command
// as soon as it is in; the run's ticks and its worker's hand-over are carried
// by the shared message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/device_inventory.h"
#include "app/message_loop.h"
#include "app/run_observer.h"
#include "app/upgrade_run.h"

class TerminalView : public RunObserver, public RunThread {
 public:
  struct Style {
    bool json = false;
    int boardRow = -1;  // the row of the board on a terminal; -1: plain lines
    bool quiet = false;
    bool progressLines = true;  // plain lines: one every 10 percent
  };

  // `totalBlocks` is the image's block count; `onMessage` runs once the
  // run has finished (its outcome is complete then).
  TerminalView(MessageLoop& loop, Style style, const Device& device, int totalBlocks,
               std::function<void()> onMessage);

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
  // Redraws the board row with a final state word.
  void DrawState(const char* state);

 private:
  void Draw(int32_t percent);
  std::string Row(int32_t percent, const char* state) const;

  MessageLoop& loop_;
  const Style style_;
  const Device& device_;
  const int totalBlocks_;
  std::function<void()> onMessage_;
  std::u16string message_;
  int32_t lastPercent_ = 0;
  int32_t lastPrintedTenth_ = -1;
  int32_t lastJsonPercent_ = -1;
  int doneBlocks_ = 0;
  uint64_t transferStartMs_ = 0;
  uint64_t transferEndMs_ = 0;
};
