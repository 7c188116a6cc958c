// The upgrade run a front end starts (the window's Upgrade button, a command):
// locate the image, rebuild the catalogue, discover, open a connection to the
// first device found (or the one chosen), download on a worker thread while a
// 300 ms tick reports the progress, then close the connection and report how
// it went. It reports to a RunObserver and is driven by the front end's
// RunThread (run_observer.h).
//
// OnUpgrade and the ticks and the finish run on the front end's thread; Run
// runs on the worker, which hands its result over through RunThread::Post. A run cannot be cancelled by the user, but the
// owner can end one early (Shutdown), which a window does when it closes
// during a run: the protocol is asked to stop after the report in flight, the
// worker is waited for, and only then is the connection closed, so nothing
// the worker uses is released under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "app/thread_object.h"
#include "app/run_observer.h"
#include "devices/device_manager.h"
#include "devices/enumerate.h"

inline constexpr uint32_t kProgressPeriodMs = 300;

inline constexpr char16_t kMsgFailed[] = u"Failed to update.";
inline constexpr char16_t kMsgNotConnected[] = u"Devices not connected.";
inline constexpr char16_t kMsgComplete[] = u"Update is complete.";

// What a run came to, beyond its message: for a front end's detail line.
// Each part is present only where it applies; nothing needs decoding.
struct RunOutcome {
  enum class Result { kNone, kComplete, kFailed, kNotConnected, kNoImage, kNotStarted, kReady };
  Result result = Result::kNone;
  std::u16string devicePath;  // the device the run opened (or would have)
  int blocks = 0;             // block count of the image, once a transfer began
  bool stopped = false;       // ended early by Shutdown
  uint32_t startError = 0;    // kNotStarted: the system's reason, 0 when none
  // A found device that opened nothing: what the device manager learnt.
  std::optional<DeviceManager::OpenFailure> openFailure;
  // A transfer that failed: the protocol's record of the request.
  std::optional<CProtocol::Failure> failure;
};

class UpgradeRun : public CThreadObject {
 public:
  UpgradeRun(RunThread& thread, RunObserver& observer);
  ~UpgradeRun();

  // Starts a run, unless one is under way (then nothing happens). A run
  // that cannot start reports Finished at once.
  void OnUpgrade();
  // Everything OnUpgrade does up to and including the open connection and
  // its readiness check, then closes it again without sending a report.
  // The outcome is kReady when a run could start, and is not reported; one
  // that could not is reported as OnUpgrade reports it.
  void Probe();
  uint32_t Run() override;

  // Ends a run under way: stop after the report in flight, wait for the
  // worker, close the connection. For good: a finish message still on its
  // way, and any later click, is ignored. Outcome() then tells how the run
  // ended (stopped, and at which block). Idempotent; the destructor calls it.
  void Shutdown();

  // Asks a run under way to stop after the report in flight; unlike
  // Shutdown, its finish message still comes and the run ends as usual, with
  // an outcome that says it was stopped. For a front end's interrupt.
  void Stop();

  // Where the image comes from; the embedded resource unless replaced.
  void SetImageLocator(std::function<bool(FirmwareImage&)> locate);
  // Which found device a run opens: the one at this path, or the first found
  // when empty (what the window does).
  void SetDevicePath(std::u16string path) { m_devicePath = std::move(path); }
  // Supported interfaces the caller has just listed (ListSupportedInterfaces),
  // for a caller that chose the device from them: the next run fills its
  // found table from this list instead of walking the interfaces again. Used
  // by one run; the runs after it discover for themselves.
  void UseDiscovery(std::shared_ptr<const std::vector<FoundInterface>> interfaces) {
    m_discovery = std::move(interfaces);
  }

  bool Ready() const { return m_bReady != 0; }
  // The outcome of the last run; complete once its message has been shown.
  const RunOutcome& Outcome() const { return m_outcome; }
  int32_t Progress() const;
  // Blocks acknowledged so far and in all, while a run's connection is open;
  // false when there is nothing to count. User interface thread.
  bool BlockProgress(int& done, int& total) const;
  // An observer of every report of the runs started from now on.
  void SetReportTap(CProtocol::ReportTap tap, void* context) {
    m_deviceManager.SetReportTap(tap, context);
  }
  // For tests: the manager behind the run.
  DeviceManager& deviceManager() { return m_deviceManager; }

 private:
  int FoundIndexToOpen() const;
  // Locates the image, discovers and opens the chosen device; false with the
  // outcome set when that did not work.
  bool Connect();
  // Reports the progress now (the tick).
  void Tick();
  // On the front end's thread, once the worker has posted: closes the
  // connection and reports the outcome.
  void Finish();
  // Reports the outcome of a run that was started; ready again after.
  void Report();
  // The worker's record, once it has posted, into the run's outcome.
  void AdoptWorkerOutcome();

  RunThread& m_thread;
  RunObserver& m_observer;
  DeviceManager m_deviceManager;
  int m_bReady = 1;
  bool m_shutDown = false;
  const uint8_t* m_pImage = nullptr;
  int32_t m_nImageSize = 0;
  int32_t m_nProgress = 0;  // written by the worker, read by the tick
  int m_nBlocks = 0;        // the image's blocks
  std::function<bool(FirmwareImage&)> m_locateImage;
  std::u16string m_devicePath;
  std::shared_ptr<const std::vector<FoundInterface>> m_discovery;  // for the next run only
  RunOutcome m_outcome;                     // UI thread, but for the fields below
  RunOutcome m_workerOutcome;               // written by the worker before it posts
  std::atomic<bool> m_finishPosted{false};  // the worker's message is on its way
};
