// CThreadObject: a worker-thread base with one pure virtual body, Run. Start
// returns TRUE only once the new thread's body has begun, and refuses while a
// body still runs.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/event.h"
#include "platform/thread.h"

class CThreadObject {
 public:
  CThreadObject();
  // Asks a running body to stop and waits up to a second for it. Owners end
  // their body before this runs (the body does not watch the stop event), so
  // the wait is normally over at once; should a body still run after the
  // second, the wait goes on: the thread must not outlive its object.
  ~CThreadObject();
  CThreadObject(const CThreadObject&) = delete;
  CThreadObject& operator=(const CThreadObject&) = delete;

  // 0 when no thread could be started, with the system's reason in
  // platform::LastSystemError().
  int Start();
  virtual uint32_t Run() = 0;

  // True while a body runs.
  bool BodyRunning() const;
  // Waits for the body started last to return; the owner's way to end a run.
  void WaitForBody();

 protected:
  static uint32_t ThreadProc(CThreadObject* object);

  std::unique_ptr<platform::Event> m_hRunningEvent;  // set exactly while a body runs
  std::unique_ptr<platform::Event> m_hStopEvent;     // set to ask a body to stop
  std::unique_ptr<platform::Thread> m_hThread;       // the thread started last

 private:
  std::unique_ptr<platform::Event> m_beganEvent;  // auto-reset: a body has begun
  uint32_t m_eventsError = 0;                     // why the events above could not all be made
};
