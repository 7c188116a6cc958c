// Events on Windows are kernel event objects: the event's native value is its
// HANDLE, so a device read can wait on it together with the read's own
// completion event. Waits go straight to WaitForSingleObject and
// WaitForMultipleObjects, which already consume the signal of an auto-reset
// event that they return and report the lowest index when several are set.
#include <windows.h>

#include "platform/event.h"
#include "platform/last_error.h"

namespace platform {
namespace {

HANDLE Handle(const Event& e) { return reinterpret_cast<HANDLE>(e.native()); }

}  // namespace

std::unique_ptr<Event> Event::Create(Mode mode, bool initiallySet) {
  HANDLE h = CreateEventW(nullptr, mode == Mode::kManualReset ? TRUE : FALSE,
                          initiallySet ? TRUE : FALSE, nullptr);
  if (h == nullptr) {
    SetLastSystemError(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<Event>(new Event(mode, reinterpret_cast<intptr_t>(h)));
}

Event::~Event() { CloseHandle(Handle(*this)); }

void Event::Set() { SetEvent(Handle(*this)); }

void Event::Reset() { ResetEvent(Handle(*this)); }

bool Event::TryConsume() { return WaitForSingleObject(Handle(*this), 0) == WAIT_OBJECT_0; }

WaitResult Event::Wait(uint32_t timeoutMs) {
  switch (WaitForSingleObject(Handle(*this), timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) return -2;
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  for (size_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return -2;
    handles[i] = Handle(*events[i]);
  }
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeoutMs);
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) return static_cast<int>(r - WAIT_OBJECT_0);
  if (r == WAIT_TIMEOUT) return -1;
  return -2;
}

void SleepMs(uint32_t ms) { Sleep(ms); }

uint64_t MonotonicMs() { return GetTickCount64(); }

}  // namespace platform
