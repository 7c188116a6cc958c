#include "platform/backend_select.h"

#include <cstdlib>
#include <mutex>

#include "devices/family.h"
#include "platform/emulated/emulated_bus.h"
#include "platform/emulated/emulator_options.h"

#if defined(_WIN32)
#include "platform/windows/win_hid_bus.h"
#else
#include "platform/linux/hidraw_bus.h"
#endif

namespace platform {
namespace {

std::mutex g_busLock;
std::shared_ptr<HidBus> g_bus;  // the active bus

std::shared_ptr<HidBus> CurrentOrNative() {
  std::lock_guard<std::mutex> lock(g_busLock);
  if (!g_bus) g_bus = MakeNativeBus();
  return g_bus;
}

}  // namespace

std::shared_ptr<HidBus> MakeNativeBus() {
#if defined(_WIN32)
  return std::make_shared<windows_hid::WinHidBus>();
#else
  return std::make_shared<linux_hid::HidrawBus>();
#endif
}

std::shared_ptr<HidBus> MakeBus(std::string_view selector, std::string& error) {
  if (selector.empty() || selector == "native") return MakeNativeBus();
  constexpr std::string_view kEmulated = "emulated";
  if (selector.substr(0, kEmulated.size()) == kEmulated) {
    std::string_view options = selector.substr(kEmulated.size());
    if (!options.empty()) {
      if (options[0] != ':') {
        error = "unknown HID bus '" + std::string(selector) + "'";
        return nullptr;
      }
      options.remove_prefix(1);
    }
    std::vector<emulated::DeviceConfig> configs;
    if (!emulated::ParseEmulatorOptions(options, devices::kFamilyVendorId, configs, error)) {
      return nullptr;
    }
    auto bus = std::make_shared<emulated::EmulatedBus>();
    for (const auto& c : configs) bus->AddDevice(c);
    return bus;
  }
  error = "unknown HID bus '" + std::string(selector) + "' (use native or emulated[:OPTIONS])";
  return nullptr;
}

bool UseBusFromEnvironment(std::string& error) {
  const char* value = std::getenv(kBusVariable);
  if (value == nullptr) return true;
  auto bus = MakeBus(value, error);
  if (!bus) return false;
  UseBus(std::move(bus));
  return true;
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
