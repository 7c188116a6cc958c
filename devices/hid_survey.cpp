/*
 * Counts the interfaces on the active bus and collects the distinct ID pairs that the catalogue
 * does not serve. A failed listing returns the survey with its zero defaults, the same as an empty
 * bus.
 */
#include "devices/hid_survey.h"

#include <algorithm>
#include <string>

HidSurvey SurveyHidBus(const DeviceTable& catalogue) {
  HidSurvey survey;
  const auto bus = platform::ActiveBusShared();
  std::vector<std::u16string> paths;
  if (bus->ListInterfaces(paths) == platform::HidBus::ListResult::kFailed) return survey;
  survey.interfaces = paths.size();
  std::vector<platform::HidIds> pairs;
  for (const std::u16string& path : paths) {
    platform::HidIds ids;
    // An interface whose IDs cannot be read still counts in `interfaces` but adds no pair.
    if (!bus->QueryIds(path, ids)) continue;
    bool served = false;
    for (int i = 0; i < catalogue.Count() && !served; ++i) {
      const DeviceDescriptor& entry = catalogue.DescriptorAt(i);
      served = entry.vendorId == ids.vendorId && entry.productId == ids.productId;
    }
    const bool seen = std::any_of(pairs.begin(), pairs.end(), [&ids](const platform::HidIds& p) {
      return p.vendorId == ids.vendorId && p.productId == ids.productId;
    });
    if (served || seen) continue;
    pairs.push_back(ids);
  }
  // Counted before the cut: 5 distinct pairs give otherPairs 5 and 3 entries in `others`.
  survey.otherPairs = pairs.size();
  if (pairs.size() > HidSurvey::kMaxOthers) pairs.resize(HidSurvey::kMaxOthers);
  survey.others = std::move(pairs);
  return survey;
}
