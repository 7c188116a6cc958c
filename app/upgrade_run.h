// The upgrade run behind the Upgrade button: locate the image, rebuild the
// catalogue, discover, open a connection to the first device found, download
// on a worker thread while a 300 ms timer copies the progress into the bar,
// then close the connection and tell the user how it went.
//
// OnUpgrade, OnTimer and OnUpgradeFinished run on the user interface thread;
// Run runs on the worker. A run cannot be cancelled by the user, but the
// owner can end one early (Shutdown), which a window does when it closes
// during a run: the protocol is asked to stop after the report in flight, the
// worker is waited for, and only then is the connection closed, so nothing
// the worker uses is released under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/firmware_image.h"
#include "app/thread_object.h"
#include "app/upgrade_view.h"
#include "devices/device_manager.h"

inline constexpr uintptr_t IDT_PROGRESS = 111;
inline constexpr uint32_t kProgressPeriodMs = 300;
inline constexpr uint32_t WM_UPGRADE_FINISHED = 2025;  // WM_USER + 1001
inline constexpr uintptr_t kFinishedWParam = 3;

inline constexpr char16_t kMsgFailed[] = u"Failed to update.";
inline constexpr char16_t kMsgNotConnected[] = u"Devices not connected.";
inline constexpr char16_t kMsgComplete[] = u"Update is complete.";

// What a run came to, beyond its message: for a front end's detail line.
struct RunOutcome {
  enum class Result { kNone, kComplete, kFailed, kNotConnected, kNoImage, kNotStarted };
  Result result = Result::kNone;
  std::u16string devicePath;    // the device the run opened (or would have)
  int failedBlock = -2;         // -1 the header, >= 0 a data block, -2 none
  int attempts = 0;             // writes of the failed request
  int blocks = 0;               // block count of the image
  std::u16string channelError;  // the channel's last error text
  uint32_t systemError = 0;     // the system's code behind it, 0 if none
  bool stopped = false;         // ended early by Shutdown
  // A found device that could not be opened: the system's code from opening it.
  uint32_t openError = 0;
};

class UpgradeRun : public CThreadObject {
 public:
  explicit UpgradeRun(UpgradeView& view);
  ~UpgradeRun();

  void OnUpgrade();
  void OnTimer(uintptr_t timerId);
  uint32_t Run() override;
  intptr_t OnUpgradeFinished(uintptr_t wParam, intptr_t lParam);

  // Ends a run under way: stop after the report in flight, wait for the
  // worker, close the connection. For good: a finish message still on its
  // way, and any later click, is ignored. Idempotent; the destructor calls it.
  void Shutdown();

  // Where the image comes from; the embedded resource unless replaced.
  void SetImageLocator(std::function<bool(FirmwareImage&)> locate);
  // Which found device a run opens: the one at this path, or the first found
  // when empty (what the window does).
  void SetDevicePath(std::u16string path) { m_devicePath = std::move(path); }

  bool Ready() const { return m_bReady != 0; }
  // The outcome of the last run; complete once its message has been shown.
  const RunOutcome& Outcome() const { return m_outcome; }
  int32_t Progress() const;
  // Blocks acknowledged so far and in all, while a run's connection is open;
  // false when there is nothing to count. User interface thread.
  bool BlockProgress(int& done, int& total) const;
  DeviceManager& deviceManager() { return m_deviceManager; }

 private:
  int FoundIndexToOpen() const;

  UpgradeView& m_view;
  DeviceManager m_deviceManager;
  int m_bReady = 1;
  bool m_shutDown = false;
  const uint8_t* m_pImage = nullptr;
  int32_t m_nImageSize = 0;
  int32_t m_nProgress = 0;  // written by the worker, read by the timer
  std::function<bool(FirmwareImage&)> m_locateImage;
  std::u16string m_devicePath;
  RunOutcome m_outcome;                     // UI thread, but for the fields below
  RunOutcome m_workerOutcome;               // written by the worker before it posts
  std::atomic<bool> m_finishPosted{false};  // the worker's message is on its way
};
