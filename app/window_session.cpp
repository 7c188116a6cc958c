#include "app/window_session.h"

#include <utility>

#include "app/window_arguments.h"

WindowSession::WindowSession(RunThread& thread, WindowSurface& surface)
    : m_surface(surface), m_run(thread, *this) {}

// Before the members go: the worker reports to this session.
WindowSession::~WindowSession() { End(); }

void WindowSession::Upgrade() {
  // A click queued before the run began finds it going: no device is
  // listed under it, and the run ignores the click.
  if (!m_run.Ready()) return;
  const bool chosen = m_target.Choose(
      m_run, [this](const std::vector<ChooserRow>& rows) { return m_surface.AskDevice(rows); });
  if (!chosen) return;  // cancelled: nothing is written
  m_run.OnUpgrade();
  if (m_run.Ready()) return;  // it could not start, and has said so
  m_running = true;
  m_surface.SetIdle(false);
  if (const Device* device = m_target.Chosen()) {
    m_runUnreported = true;
    m_surface.ShowStatus(WritingStatus(*device, 0, 0));
  }
}

void WindowSession::Deliver(std::function<void()> call) {
  if (m_confirming) {
    m_deferredFinish = std::move(call);
    return;
  }
  // After a close the run has been shut down and ignores its hand-over.
  call();
}

bool WindowSession::MayClose() {
  if (!m_closeAtOnce && m_runUnreported) {
    m_confirming = true;
    const bool close = m_surface.Ask(kCloseQuestion, kCloseQuestionDetail);
    m_confirming = false;
    // A run that ended while the question was up shows its result now,
    // unless closing without asking came meanwhile: then End takes it.
    if (const auto finished = std::exchange(m_deferredFinish, nullptr)) {
      if (!m_closeAtOnce) finished();
    }
    if (!close && !m_closeAtOnce) return false;
  }
  End();
  return true;
}

void WindowSession::End() {
  m_run.Shutdown();
  if (!m_runUnreported) return;
  // A run under way was stopped here; its result is never shown.
  m_runUnreported = false;
  const RunOutcome& outcome = m_run.Outcome();
  m_endedUnfinished = outcome.result != RunOutcome::Result::kComplete;
  if (m_log) m_log(RunLogLine(kWindowProgram, outcome, m_target.Chosen()));
}

void WindowSession::Progress(int done, int total) {
  m_surface.ShowPercent(ProgressPercent(done, total));
  const Device* device = m_target.Chosen();
  if (m_runUnreported && device != nullptr && total > 0) {
    m_surface.ShowStatus(WritingStatus(*device, done, total));
  }
}

void WindowSession::Finished(const RunOutcome& outcome) {
  // Every run ends here but one ended by closing the window (End).
  m_runUnreported = false;
  const char16_t* message = MessageOf(outcome);
  const Device* device = m_target.Chosen();
  if (m_log) m_log(RunLogLine(kWindowProgram, outcome, device));
  m_surface.ShowStatus(ResultStatus(device, message));
  m_surface.Tell(message, ResultDetail(outcome, device));
  // Once the user has seen it: the next run may start, from an empty bar.
  m_surface.SetIdle(true);
  if (std::exchange(m_running, false)) m_surface.ShowPercent(0);
}
