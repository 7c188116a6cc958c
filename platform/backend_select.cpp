/*
 * Keeps the program's one active bus in a slot behind a mutex, filled with the native bus on first
 * request; callers share ownership, so a bus that UseBus replaces lives on while they hold it.
 */
#include "platform/backend_select.h"

#include <mutex>

#if defined(_WIN32)
#include "platform/windows/win_hid_bus.h"
#elif defined(__EMSCRIPTEN__)
#include "platform/web/webhid_bus.h"
#else
#include "platform/linux/hidraw_bus.h"
#endif

namespace platform {
namespace {

std::mutex g_busLock;
std::shared_ptr<HidBus> g_bus;  // the active bus

std::shared_ptr<HidBus> CurrentOrNative() {
  std::lock_guard<std::mutex> lock(g_busLock);
  // Made under the lock, so that two first callers get the same bus. Installing null through
  // UseBus leads back here on the next request.
  if (!g_bus) g_bus = MakeNativeBus();
  return g_bus;
}

}  // namespace

std::shared_ptr<HidBus> MakeNativeBus() {
#if defined(_WIN32)
  return std::make_shared<windows_hid::WinHidBus>();
#elif defined(__EMSCRIPTEN__)
  return std::make_shared<web_hid::WebHidBus>();
#else
  return std::make_shared<linux_hid::HidrawBus>();
#endif
}

std::shared_ptr<HidBus> ActiveBusShared() { return CurrentOrNative(); }

void UseBus(std::shared_ptr<HidBus> bus) {
  std::shared_ptr<HidBus> previous;
  {
    std::lock_guard<std::mutex> lock(g_busLock);
    previous = std::move(g_bus);
    g_bus = std::move(bus);
  }
  // The previous bus goes here, outside the lock, unless a caller still
  // holds it.
}

}  // namespace platform
