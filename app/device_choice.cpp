#include "app/device_choice.h"

#include "base/text.h"

ChooserRow ChooserRowOf(const Device& device) {
  using base::Utf8ToUtf16;
  return {Utf8ToUtf16(device.serial), Utf8ToUtf16(device.location), Utf8ToUtf16(device.productName),
          Utf8ToUtf16(device.Ids())};
}

bool UpgradeTarget::Choose(UpgradeRun& run, const Ask& ask) {
  const Inventory inventory = TakeInventory();
  // Only what one run's device table holds can be opened; the rest is not
  // offered.
  std::vector<const Device*> offered;
  for (const Device& d : inventory.devices) {
    if (d.inTable) offered.push_back(&d);
  }
  size_t index = 0;
  if (offered.size() > 1) {
    std::vector<ChooserRow> rows;
    for (const Device* d : offered) rows.push_back(ChooserRowOf(*d));
    const std::optional<size_t> answer = ask(rows);
    if (!answer || *answer >= offered.size()) return false;
    index = *answer;
  }
  if (offered.empty()) {
    chosen_.reset();
    run.SetDevicePath(u"");
  } else {
    chosen_ = *offered[index];
    run.SetDevicePath(chosen_->openPath);
  }
  // The run fills its table from this very list: a device that has gone
  // since is found missing when the run opens it.
  run.UseDiscovery(inventory.interfaces);
  return true;
}
