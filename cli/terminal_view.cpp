#include "terminal_view.h"

#include <cstdio>

#include "app/firmware_image.h"
#include "output.h"
#include "platform/event.h"

TerminalView::TerminalView(MessageLoop& loop, Style style) : loop_(loop), style_(style) {}

std::string TerminalView::DeviceLabel() const {
  if (!run_) return "";
  return out::Utf8(run_->Outcome().devicePath);
}

void TerminalView::SetProgress(int32_t percent) {
  // The run sets 0 when it starts and again after its message; only the
  // values in between are progress worth showing.
  if (!HasMessage() && percent >= lastPercent_) Draw(percent);
  lastPercent_ = percent;
}

void TerminalView::Draw(int32_t percent) {
  if (startMs_ == 0) startMs_ = platform::MonotonicMs();
  int done = 0;
  int total = 0;
  const bool counted = run_ != nullptr && run_->BlockProgress(done, total);
  if (style_.json) {
    std::string line = "{\"event\":\"progress\",\"device\":" + out::JsonString(DeviceLabel()) +
                       ",\"percent\":" + std::to_string(percent);
    if (counted) {
      line += ",\"blocks\":" + std::to_string(done) + ",\"total\":" + std::to_string(total);
    }
    out::OutputLine(line + "}");
    return;
  }
  if (style_.quietProgress) return;
  if (style_.terminal) {
    const int width = 30;
    const int filled = percent * width / 100;
    std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(width - filled), '-') + "]";
    char text[160];
    if (counted) {
      const double seconds = static_cast<double>(platform::MonotonicMs() - startMs_) / 1000.0;
      const double rate = seconds > 0 ? done * kImageBlockSize / 1024.0 / seconds : 0.0;
      const double left = done > 0 ? seconds * (total - done) / done : 0.0;
      std::snprintf(text, sizeof text, "%s %3d%%  %d/%d blocks  %.1f KiB/s  %.0f s left",
                    bar.c_str(), percent, done, total, rate, left);
    } else {
      std::snprintf(text, sizeof text, "%s %3d%%", bar.c_str(), percent);
    }
    out::ProgressLine(text);
    return;
  }
  const int32_t tenth = percent / 10;
  if (tenth > lastPrintedTenth_) {
    lastPrintedTenth_ = tenth;
    char text[96];
    if (counted) {
      std::snprintf(text, sizeof text, "progress %d%% (%d/%d blocks)", percent, done, total);
    } else {
      std::snprintf(text, sizeof text, "progress %d%%", percent);
    }
    out::ErrorLine(text);
  }
}

double TerminalView::TransferSeconds() const {
  if (transferStartMs_ == 0 || transferEndMs_ < transferStartMs_) return -1.0;
  return static_cast<double>(transferEndMs_ - transferStartMs_) / 1000.0;
}

void TerminalView::StartTimer(uintptr_t id, uint32_t periodMs) {
  // The run starts its timer right after its worker.
  if (id == IDT_PROGRESS) transferStartMs_ = platform::MonotonicMs();
  // A terminal redraws more often than the window's bar, still well below
  // what anyone can read.
  const uint32_t period = style_.terminal && !style_.json ? 100 : periodMs;
  loop_.StartTimer(this, id, period, [this, id] {
    if (run_) run_->OnTimer(id);
  });
}

void TerminalView::StopTimer(uintptr_t id) { loop_.StopTimer(this, id); }

void TerminalView::ShowMessage(const char16_t* text) {
  // The system's message is the run's result; the front end prints it last.
  message_ = text;
  transferEndMs_ = platform::MonotonicMs();
  if (style_.terminal && !style_.json) out::EndProgressLine();
}

void TerminalView::PostFinished(uintptr_t wParam, intptr_t lParam) {
  loop_.Post([this, wParam, lParam] {
    if (run_) run_->OnUpgradeFinished(wParam, lParam);
  });
}
