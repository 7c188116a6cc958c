/*
 * Turns a selector text into a HID bus, either the machine's own or one filled with emulated and
 * replayed devices, and can install the bus an environment variable asks for. The options are
 * parsed into entries, replay entries are expanded into the devices of their recording, and the
 * whole plan is counted before anything is started. Each planned device then goes onto the
 * emulated bus or, if units come and go in its slot, onto a streaming bus in front of it, whose
 * thread starts once all slots are added.
 */
#include "emulator/bus_choice.h"

#include <cstdlib>
#include <variant>
#include <vector>

#include "emulator/emulated_bus.h"
#include "emulator/emulator_options.h"
#include "emulator/unit_streams.h"
#include "record/replay_device.h"
#include "record/replay_expansion.h"
#include "platform/backend_select.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/system_error_text.h"

namespace emulator {
namespace {

// A device the options make: an emulated one, or one of a recording's.
using Planned = std::variant<DeviceConfig, recording::ReplayDeviceConfig>;

// Refers to the field inside the variant, whichever configuration it holds, so the caller can
// change it in place. Both kinds must therefore have a receivedPath of the same type.
std::string& ReceivedPathOf(Planned& planned) {
  return std::visit([](auto& c) -> std::string& { return c.receivedPath; }, planned);
}

// Puts the device on the bus; null when its thread could not be started.
std::shared_ptr<inprocess::InProcessDevice> AddPlanned(EmulatedBus& bus, const Planned& planned,
                                                       uint32_t number) {
  if (const auto* emulated = std::get_if<DeviceConfig>(&planned)) {
    return bus.AddDevice(*emulated, number);
  }
  const auto& replay = std::get<recording::ReplayDeviceConfig>(planned);
  return bus.Add(
      [&replay](uint32_t n) { return std::make_shared<recording::ReplayDevice>(replay, n); },
      number);
}

}  // namespace

std::shared_ptr<platform::HidBus> MakeBus(std::string_view selector, uint16_t familyVendorId,
                                          std::string& error, uint32_t* systemError) {
  if (systemError) *systemError = 0;
  if (selector.empty() || selector == "native") return platform::MakeNativeBus();
  constexpr std::string_view kEmulated = "emulated";
  // substr stops at the end of the text, so a selector shorter than the word simply compares
  // unequal.
  if (selector.substr(0, kEmulated.size()) == kEmulated) {
    std::string_view options = selector.substr(kEmulated.size());
    if (!options.empty()) {
      // Only a colon may follow the word: "emulated" and "emulated:" both go on with empty
      // options, while "emulatedX" is refused.
      if (options[0] != ':') {
        error = "unknown HID bus '" + std::string(selector) + "'";
        return nullptr;
      }
      options.remove_prefix(1);
    }
    std::vector<EmulatorEntry> entries;
    if (!ParseEmulatorOptions(options, familyVendorId, entries, error)) return nullptr;
    // A replay=FILE entry stands for the devices of its recording.
    std::vector<Planned> configs;
    for (const EmulatorEntry& entry : entries) {
      std::vector<Planned> made;
      if (!entry.replay) {
        made.emplace_back(entry.device);
      } else {
        std::vector<recording::ReplayDeviceConfig> replayed;
        if (!recording::ExpandReplay(*entry.replay, replayed, error)) return nullptr;
        made.assign(replayed.begin(), replayed.end());
      }
      // The limit is checked on the expanded devices, since one replay entry can stand for several
      // of them.
      if (configs.size() + made.size() > kMaxEmulatedDevices) {
        error = "at most " + std::to_string(kMaxEmulatedDevices) + " emulated devices in all";
        return nullptr;
      }
      configs.insert(configs.end(), made.begin(), made.end());
    }
    auto bus = std::make_shared<EmulatedBus>();
    // Slots that units come and go in are served by a bus in front of it.
    std::shared_ptr<StreamingBus> streaming;
    for (size_t i = 0; i < configs.size(); ++i) {
      // A copy, because the path may be given a suffix below.
      Planned c = configs[i];
      // Several devices write their images side by side: PATH.1, PATH.2, ...
      std::string& received = ReceivedPathOf(c);
      // A lone device keeps the path as given. With two devices, "out" becomes "out.1" and
      // "out.2"; the number is the place among all planned devices, including those that write no
      // image.
      if (!received.empty() && configs.size() > 1) {
        received += '.';
        received += std::to_string(i + 1);
      }
      const auto number = static_cast<uint32_t>(i + 1);
      const auto* emulated = std::get_if<DeviceConfig>(&c);
      // A streaming slot still uses up its number, so the devices after it keep the place they
      // have in the options.
      if (emulated && emulated->stream.Enabled()) {
        if (!streaming) streaming = std::make_shared<StreamingBus>(bus);
        streaming->AddSlot(*emulated, number);
        continue;
      }
      // Cleared first, so that a code left by some earlier call is not reported as the reason for
      // this failure.
      platform::SetLastSystemError(0);
      if (!AddPlanned(*bus, c, number)) {
        const uint32_t code = platform::LastSystemError();
        error = "emulated device " + std::to_string(i + 1) + ": its thread could not be started";
        if (code != 0) error += " (" + platform::SystemErrorText(code) + ")";
        // The caller is promised a code other than 0 here, so a general failure stands in when the
        // system gave none.
        if (systemError) *systemError = code != 0 ? code : platform::error::kGenFailure;
        return nullptr;
      }
    }
    // Without streaming slots the plain bus is enough and no further thread is needed.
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
  // An unset variable counts as success and leaves the active bus alone. A variable that is set
  // but empty goes on and installs the native bus.
  if (value == nullptr) return true;
  auto bus = MakeBus(value, familyVendorId, error, systemError);
  if (!bus) return false;
  platform::UseBus(std::move(bus));
  return true;
}

}  // namespace emulator
