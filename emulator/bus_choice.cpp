#include "emulator/bus_choice.h"

#include <cstdlib>
#include <vector>

#include "emulator/emulated_bus.h"
#include "emulator/emulator_options.h"
#include "emulator/unit_streams.h"
#include "emulator/replay.h"
#include "platform/backend_select.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/system_error_text.h"

namespace emulator {

std::shared_ptr<platform::HidBus> MakeBus(std::string_view selector, uint16_t familyVendorId,
                                          std::string& error, uint32_t* systemError) {
  if (systemError) *systemError = 0;
  if (selector.empty() || selector == "native") return platform::MakeNativeBus();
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
    std::vector<DeviceConfig> entries;
    if (!ParseEmulatorOptions(options, familyVendorId, entries, error)) return nullptr;
    // A replay=FILE entry stands for the devices of its recording.
    std::vector<DeviceConfig> configs;
    for (const DeviceConfig& entry : entries) {
      std::vector<DeviceConfig> replayed;
      if (entry.replayPath.empty()) {
        replayed.push_back(entry);
      } else if (!ExpandReplay(entry, replayed, error)) {
        return nullptr;
      }
      if (configs.size() + replayed.size() > kMaxEmulatedDevices) {
        error = "at most " + std::to_string(kMaxEmulatedDevices) + " emulated devices in all";
        return nullptr;
      }
      configs.insert(configs.end(), replayed.begin(), replayed.end());
    }
    auto bus = std::make_shared<EmulatedBus>();
    // Slots that units come and go in are served by a bus in front of it.
    std::shared_ptr<StreamingBus> streaming;
    for (size_t i = 0; i < configs.size(); ++i) {
      DeviceConfig c = configs[i];
      // Several devices write their images side by side: PATH.1, PATH.2, ...
      if (!c.receivedPath.empty() && configs.size() > 1) {
        c.receivedPath += '.';
        c.receivedPath += std::to_string(i + 1);
      }
      const auto number = static_cast<uint32_t>(i + 1);
      if (c.stream.Enabled()) {
        if (!streaming) streaming = std::make_shared<StreamingBus>(bus);
        streaming->AddSlot(c, number);
        continue;
      }
      platform::SetLastSystemError(0);
      if (!bus->AddDevice(c, number)) {
        const uint32_t code = platform::LastSystemError();
        error = "emulated device " + std::to_string(i + 1) + ": its thread could not be started";
        if (code != 0) error += " (" + platform::SystemErrorText(code) + ")";
        if (systemError) *systemError = code != 0 ? code : platform::error::kGenFailure;
        return nullptr;
      }
    }
    if (!streaming) return bus;
    platform::SetLastSystemError(0);
    if (!streaming->Start()) {
      const uint32_t code = platform::LastSystemError();
      error = "the emulated slots' thread could not be started";
      if (code != 0) error += " (" + platform::SystemErrorText(code) + ")";
      if (systemError) *systemError = code != 0 ? code : platform::error::kGenFailure;
      return nullptr;
    }
    return streaming;
  }
  error = "unknown HID bus '" + std::string(selector) + "' (use native or emulated[:OPTIONS])";
  return nullptr;
}

bool UseBusFromEnvironment(uint16_t familyVendorId, std::string& error, uint32_t* systemError) {
  if (systemError) *systemError = 0;
  const char* value = std::getenv(kBusVariable);
  if (value == nullptr) return true;
  auto bus = MakeBus(value, familyVendorId, error, systemError);
  if (!bus) return false;
  platform::UseBus(std::move(bus));
  return true;
}

}  // namespace emulator
