// Which device a window's run writes. The devices present are listed once;
// with two or more that a run can serve, the window asks the user to choose
// (its chooser shows one row per physical device), and the run is pointed at
// the chosen device through the list the choice was made from, as the
// command line's --serial and --port point theirs: the run opens exactly
// what was shown. With one device, or none, nothing is asked and the run is
// the plain one of the Upgrade button.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/device_inventory.h"
#include "app/upgrade_run.h"

// The chooser's columns, in order, and one row of it.
inline constexpr size_t kChooserColumnCount = 4;
inline constexpr std::array<const char16_t*, kChooserColumnCount> kChooserColumns = {
    u"Serial number", u"Location", u"Product", u"Vendor:product"};
using ChooserRow = std::array<std::u16string, kChooserColumnCount>;

ChooserRow ChooserRowOf(const Device& device);

class UpgradeTarget {
 public:
  // Shows the chooser modally, the first row selected; gives the row chosen,
  // or nothing when the user cancelled.
  using Ask = std::function<std::optional<size_t>(const std::vector<ChooserRow>& rows)>;

  // Lists the devices present and points `run` at the one to write, asking
  // through `ask` when there are several. False when the user cancelled:
  // the run is left as it was and nothing is written.
  bool Choose(UpgradeRun& run, const Ask& ask);

  // The device the run was last pointed at; null when none was present.
  const Device* Chosen() const { return chosen_ ? &*chosen_ : nullptr; }

 private:
  std::optional<Device> chosen_;
};
