// The page's upgrade run: the one place where the page meets the core's
// upgrade run. It hears the run as its observer (progress, the finish) and
// drives it from the core's run thread, whose message loop gives the run its
// ticks and takes the worker's hand-over; it names the device it writes as
// the windows do.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/device_inventory.h"
#include "app/message_loop.h"
#include "app/run_observer.h"
#include "app/upgrade_run.h"
#include "page_link.h"

class PageRun final : public RunObserver {
 public:
  explicit PageRun(MessageLoop& loop) : m_thread(loop), m_run(m_thread, *this) {}
  ~PageRun() override { m_run.Shutdown(); }

  // A command of the page's, on the run thread.
  void Handle(const page::Request& request);

  // RunObserver, on the run thread.
  void Progress(int done, int total) override;
  void Finished(const RunOutcome& outcome) override;

 private:
  void NameDevices();
  void Upgrade(const page::Request& request);
  bool CopyPickedImage(int32_t size, FirmwareImage& image);

  LoopThread m_thread;
  UpgradeRun m_run;
  std::optional<Device> m_chosen;      // the device the run was pointed at
  std::vector<uint8_t> m_pickedImage;  // the user's file, for the run that uses it
  bool m_writing = false;              // a run writes and has not said how it ended
};
