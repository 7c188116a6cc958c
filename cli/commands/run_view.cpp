#include "run_view.h"

#include "app/run_report.h"
#include "platform/event.h"

RunView::RunView(MessageLoop& loop, Renderer& forms, uint64_t run, const Device& device,
                 int totalBlocks, bool fastTicks, std::function<void()> onMessage)
    : loop_(loop),
      forms_(forms),
      run_(run),
      device_(device),
      totalBlocks_(totalBlocks),
      fastTicks_(fastTicks),
      onMessage_(std::move(onMessage)) {}

void RunView::Progress(int done, int total) {
  const int32_t percent = ProgressPercent(done, total);
  // Only the values before the run's outcome are progress worth showing.
  if (!HasMessage() && percent >= lastPercent_) {
    ProgressEvent e;
    e.run = run_;
    e.device = &device_;
    e.percent = percent;
    e.blocks = done;
    e.totalBlocks = totalBlocks_;
    const uint64_t now = platform::MonotonicMs();
    e.seconds = transferStartMs_ != 0 ? static_cast<double>(now - transferStartMs_) / 1000.0 : 0;
    forms_.Progressed(e);
  }
  lastPercent_ = percent;
}

double RunView::TransferSeconds() const {
  if (transferStartMs_ == 0 || transferEndMs_ < transferStartMs_) return -1.0;
  return static_cast<double>(transferEndMs_ - transferStartMs_) / 1000.0;
}

void RunView::StartTicks(uint32_t periodMs, std::function<void()> tick) {
  // The run starts its ticks right after its worker.
  transferStartMs_ = platform::MonotonicMs();
  // A board redraws more often than the window's bar, still well below what
  // anyone can read.
  loop_.StartTimer(this, 0, fastTicks_ ? 100 : periodMs, std::move(tick));
}

void RunView::StopTicks() { loop_.StopTimer(this, 0); }

void RunView::Post(std::function<void()> call) { loop_.Post(std::move(call)); }

void RunView::Finished(const RunOutcome& outcome) {
  // The system's message is the run's result; the command reports it.
  message_ = MessageOf(outcome);
  if (transferStartMs_ != 0) transferEndMs_ = platform::MonotonicMs();
  if (onMessage_) onMessage_();
}
