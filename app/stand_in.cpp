#include "app/stand_in.h"

#include <cstdlib>
#include <cstring>

#include "platform/hid_bus.h"

bool StandInAllowedByEnvironment() {
  const char* value = std::getenv(kAllowStandInVariable);
  // Exactly "1" counts; "true", "01" or an empty value does not. The null test must come first,
  // since strcmp cannot take null.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool HoldsBackStandIn(const FirmwareImage& image, bool allowed) {
  if (!image.standIn || allowed) return false;
  return !platform::ActiveBusShared()->Emulated();
}

std::string StandInRefusalText(FrontEnd front) {
  std::string text =
      "The built-in firmware is the repository's stand-in, not a device's firmware, and this is "
      "not an emulated device: nothing was written. Build with TARNIX_FIRMWARE set to the "
      "device's firmware, or ";
  text += front == FrontEnd::kWindow
              ? std::string("start the window with ") + kAllowStandInVariable + "=1"
              : std::string("add ") + kAllowStandInOption + " (or set " + kAllowStandInVariable +
                    "=1)";
  return text + " to write the stand-in all the same.";
}

std::string BuiltInImageKind() {
  return kBuiltInIsStandIn ? "the repository's stand-in, not a device's firmware"
                           : "a device's firmware";
}
