#include "terminal_view.h"

#include <algorithm>
#include <cstdio>

#include "app/firmware_image.h"
#include "app/run_report.h"
#include "display_width.h"
#include "identity.h"
#include "json_writer.h"
#include "output.h"
#include "platform/event.h"

TerminalView::TerminalView(MessageLoop& loop, Style style, const Device& device, int totalBlocks,
                           std::function<void()> onMessage)
    : loop_(loop),
      style_(style),
      device_(device),
      totalBlocks_(totalBlocks),
      onMessage_(std::move(onMessage)) {}

void TerminalView::Progress(int done, int total) {
  const int32_t percent = ProgressPercent(done, total);
  // Only the values before the run's outcome are progress worth showing.
  if (!HasMessage() && percent >= lastPercent_) {
    doneBlocks_ = done;
    Draw(percent);
  }
  lastPercent_ = percent;
}

std::string TerminalView::Row(int32_t percent, const char* state) const {
  const uint64_t now = transferEndMs_ != 0 ? transferEndMs_ : platform::MonotonicMs();
  const double seconds =
      transferStartMs_ != 0 ? static_cast<double>(now - transferStartMs_) / 1000.0 : 0.0;
  const double rate = seconds > 0 ? doneBlocks_ * kImageBlockSize / 1024.0 / seconds : 0.0;
  char figures[128];
  std::snprintf(figures, sizeof figures, " %3d%%  %d/%d blocks  %.1f KiB/s  %s", percent,
                doneBlocks_, totalBlocks_, rate, state);
  // The row fits the terminal, counted in columns: a long label keeps its
  // end (where paths and serial numbers differ), the bar takes what is left.
  const int width = out::TerminalColumns() - 1;
  const int figuresWidth = DisplayWidth(figures);
  const int labelRoom = std::max(12, width - figuresWidth - 12);
  const std::string label =
      KeepEnd(device_.serial.empty() ? device_.path : device_.serial, labelRoom);
  const int barWidth = std::min(30, width - figuresWidth - DisplayWidth(label) - 3);
  std::string bar;
  if (barWidth >= 5) {
    const int filled = percent * barWidth / 100;
    bar = " [" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(barWidth - filled), '-') + "]";
  }
  return label + bar + figures;
}

void TerminalView::Draw(int32_t percent) {
  if (style_.json) {
    if (percent == lastJsonPercent_) return;
    lastJsonPercent_ = percent;
    JsonLine line("progress");
    AddIdentity(line, device_);
    line.Add("percent", percent).Add("blocks", doneBlocks_).Add("total_blocks", totalBlocks_);
    out::OutputLine(line.Text());
    return;
  }
  if (style_.quiet) return;
  if (style_.boardRow >= 0) {
    out::DrawRow(style_.boardRow, Row(percent, "sending"));
    return;
  }
  if (!style_.progressLines) return;
  const int32_t tenth = percent / 10;
  if (tenth > lastPrintedTenth_) {
    lastPrintedTenth_ = tenth;
    char text[96];
    std::snprintf(text, sizeof text, ": progress %d%% (%d/%d blocks)", percent, doneBlocks_,
                  totalBlocks_);
    out::ErrorLine(device_.Label() + text);
  }
}

void TerminalView::DrawState(const char* state) {
  if (style_.boardRow >= 0 && !style_.json && !style_.quiet) {
    out::DrawRow(style_.boardRow, Row(lastPercent_, state));
  }
}

double TerminalView::TransferSeconds() const {
  if (transferStartMs_ == 0 || transferEndMs_ < transferStartMs_) return -1.0;
  return static_cast<double>(transferEndMs_ - transferStartMs_) / 1000.0;
}

void TerminalView::StartTicks(uint32_t periodMs, std::function<void()> tick) {
  // The run starts its ticks right after its worker.
  transferStartMs_ = platform::MonotonicMs();
  // A board redraws more often than the window's bar, still well below what
  // anyone can read.
  const uint32_t period = style_.boardRow >= 0 && !style_.json ? 100 : periodMs;
  loop_.StartTimer(this, 0, period, std::move(tick));
}

void TerminalView::StopTicks() { loop_.StopTimer(this, 0); }

void TerminalView::Post(std::function<void()> call) { loop_.Post(std::move(call)); }

void TerminalView::Finished(const RunOutcome& outcome) {
  // The system's message is the run's result; the front end reports it.
  message_ = MessageOf(outcome);
  if (transferStartMs_ != 0) transferEndMs_ = platform::MonotonicMs();
  if (onMessage_) onMessage_();
  // What a later row shows (a station's, drawn once its result is recorded):
  // the window's bar, which is back at 0 after the run's box.
  lastPercent_ = 0;
}
