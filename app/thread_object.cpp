#include "app/thread_object.h"

#include "platform/last_error.h"

namespace {
constexpr uint32_t kStopWaitMs = 1000;
}

CThreadObject::CThreadObject()
    : m_hRunningEvent(platform::Event::Create(platform::Event::Mode::kManualReset)),
      m_hStopEvent(platform::Event::Create(platform::Event::Mode::kManualReset)),
      m_beganEvent(platform::Event::Create(platform::Event::Mode::kAutoReset)) {
  if (!m_hRunningEvent || !m_hStopEvent || !m_beganEvent) {
    m_eventsError = platform::LastSystemError();
  }
}

CThreadObject::~CThreadObject() {
  if (BodyRunning()) {
    m_hStopEvent->Set();
    if (m_hThread) m_hThread->Wait(kStopWaitMs);
  }
  m_hThread.reset();  // joins
}

bool CThreadObject::BodyRunning() const {
  return m_hRunningEvent && m_hRunningEvent->Wait(0) == platform::WaitResult::kSignalled;
}

int CThreadObject::Start() {
  if (!m_hRunningEvent || !m_hStopEvent || !m_beganEvent) {
    platform::SetLastSystemError(m_eventsError);
    return 0;
  }
  if (BodyRunning()) return 0;
  // The previous thread's body has returned; release its handle now.
  m_hThread.reset();
  m_beganEvent->Reset();
  m_hThread = platform::Thread::Start([this] { return ThreadProc(this); });
  if (!m_hThread) return 0;
  // The running event alone cannot tell: a body that ends before this wait
  // has reset it again. The body signals its beginning separately.
  return m_beganEvent->Wait(platform::kInfinite) == platform::WaitResult::kSignalled ? 1 : 0;
}

uint32_t CThreadObject::ThreadProc(CThreadObject* object) {
  object->m_hRunningEvent->Set();
  object->m_hStopEvent->Reset();
  object->m_beganEvent->Set();
  const uint32_t result = object->Run();
  object->m_hRunningEvent->Reset();
  return result;
}

void CThreadObject::WaitForBody() {
  if (m_hThread) m_hThread->Wait(platform::kInfinite);
}
