#include "devices/enumerate.h"

#include <vector>

#include "platform/hid_bus.h"
#include "platform/text.h"

std::u16string InstanceIdFromPath(std::u16string_view path) {
  const size_t last = path.rfind(u'#');
  if (last == std::u16string_view::npos) return u"0";
  const std::u16string_view head = path.substr(0, last);
  const size_t previous = head.rfind(u'#');
  if (previous == std::u16string_view::npos) return u"0";
  const size_t amp = head.find(u'&', previous);
  if (amp == std::u16string_view::npos) return u"0";
  return std::u16string(head.substr(amp + 1, 7));
}

void EnumerateHidDevices(DeviceTable& found, const DeviceTable& catalogue) {
  const auto bus = platform::ActiveBusShared();
  std::vector<std::u16string> interfaces;
  // A walk that ran out of memory keeps what it found before.
  if (bus->ListInterfaces(interfaces) == platform::HidBus::ListResult::kFailed) return;
  for (const std::u16string& path : interfaces) {
    // A path that does not fit the record cannot be opened by it either.
    if (path.size() >= static_cast<size_t>(DeviceDescriptor::kPathCapacity)) continue;
    platform::HidIds ids;
    if (!bus->QueryIds(path, ids)) continue;
    if (catalogue.Count() == 0) continue;
    const DeviceDescriptor* match = nullptr;
    for (int i = 0; i < catalogue.Count(); ++i) {
      const DeviceDescriptor& entry = catalogue.DescriptorAt(i);
      if (entry.vendorId == ids.vendorId && entry.productId == ids.productId) {
        match = &entry;
        break;
      }
    }
    if (match == nullptr) continue;
    DeviceDescriptor record = *match;
    std::fill(std::begin(record.devicePath), std::end(record.devicePath), u'\0');
    platform::CopyTruncated(record.devicePath, DeviceDescriptor::kPathCapacity, path);
    platform::CopyTruncated(record.instanceId, DeviceDescriptor::kInstanceIdCapacity,
                            InstanceIdFromPath(path));
    found.AddDescriptor(record);  // a full table drops the rest silently
  }
}
