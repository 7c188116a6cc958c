// The seam between the upgrade run and a front end: what the front end hears
// of a run (RunObserver) and what the run needs of the thread the front end
// drives it from (RunThread). A window turns these calls into its own
// widgets and messages; the core knows no button, box or window message.
//
// A new front end:
//   1. implements RunObserver: Progress(done, total) to draw progress,
//      Finished(outcome) to say how the run ended (MessageOf(outcome) is the
//      system's message, run_report.h words the detail);
//   2. gives the run a RunThread: a ready one, LoopThread (message_loop.h),
//      for a program without a window system, or its own over its event
//      loop (a timer, and a call queued from another thread);
//   3. makes an UpgradeRun(thread, observer), calls OnUpgrade() when the
//      user asks for an upgrade, and Shutdown() before the observer goes.
#pragma once

#include <cstdint>
#include <functional>

struct RunOutcome;

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // Blocks the device acknowledged so far, and the image's blocks in all:
  // on each of the run's ticks, 0 of 0 when a run starts and until its
  // transfer is under way, and N of N before Finished when the whole image
  // was acknowledged. On the front end's thread.
  virtual void Progress(int done, int total) = 0;
  // The run ended, or could not start: the outcome is complete and the
  // connection closed. On the front end's thread; the run takes the next
  // OnUpgrade once this returns, so a front end that waits for the user's
  // acknowledgement here keeps the next run out meanwhile.
  virtual void Finished(const RunOutcome& outcome) = 0;
};

class RunThread {
 public:
  virtual ~RunThread() = default;

  // `tick` every `periodMs` on this thread until StopTicks (a new call
  // replaces the ticks before).
  virtual void StartTicks(uint32_t periodMs, std::function<void()> tick) = 0;
  virtual void StopTicks() = 0;
  // From the run's worker thread: `call` runs on this thread later. Never
  // waits for this thread. The run must outlive the calls it posted, or the
  // front end drops them when the run goes (a window drops what is queued
  // for it when it closes); one that comes after Shutdown does nothing.
  virtual void Post(std::function<void()> call) = 0;
};

// The percent of a run's progress, as the window's 0-100 bar shows it.
inline int32_t ProgressPercent(int done, int total) {
  return total > 0 ? static_cast<int32_t>(100LL * done / total) : 0;
}
