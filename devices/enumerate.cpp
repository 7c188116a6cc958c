/*
 * Finds the supported interfaces on the active bus and turns them into found records or groups of
 * physical devices. ListSupportedInterfaces does the one walk of the bus; AppendFoundRecords and
 * GroupPhysicalDevices work on its list alone, so one walk can serve several callers.
 * EnumerateHidDevices joins the walk and the appending.
 */
#include "devices/enumerate.h"

#include <algorithm>

#include "base/text.h"

std::u16string InstanceIdFromPath(std::u16string_view path) {
  const size_t last = path.rfind(u'#');
  if (last == std::u16string_view::npos) return u"0";
  const std::u16string_view head = path.substr(0, last);
  const size_t previous = head.rfind(u'#');
  if (previous == std::u16string_view::npos) return u"0";
  // In "hid#vid_1234&pid_0023#7&1a2b3c4d&0#{x}" the piece starts at "#7", the first '&' after it
  // precedes "1a2b3c4d", and the result is "1a2b3c4". A shorter remainder is returned as it is.
  const size_t amp = head.find(u'&', previous);
  if (amp == std::u16string_view::npos) return u"0";
  return std::u16string(head.substr(amp + 1, 7));
}

std::vector<FoundInterface> ListSupportedInterfaces(const DeviceTable& catalogue,
                                                    const std::atomic<bool>* stop,
                                                    bool* complete) {
  std::vector<FoundInterface> supported;
  const auto bus = platform::ActiveBusShared();
  std::vector<std::u16string> interfaces;
  const platform::HidBus::ListResult listed = bus->ListInterfaces(interfaces);
  // Set from the listing before the early returns, so it is right on each of them; a partial list
  // gives false although its interfaces are still examined.
  if (complete) *complete = listed == platform::HidBus::ListResult::kListed;
  // A walk that ran out of memory keeps what it found before.
  if (listed == platform::HidBus::ListResult::kFailed) return supported;
  if (catalogue.Count() == 0) return supported;
  for (const std::u16string& path : interfaces) {
    // Checked before each query, the slow part of the walk. Relaxed order is enough, as the flag
    // announces no other data.
    if (stop && stop->load(std::memory_order_relaxed)) {
      if (complete) *complete = false;
      break;
    }
    // A path that does not fit the record cannot be opened by it either.
    if (path.size() >= static_cast<size_t>(DeviceDescriptor::kPathCapacity)) continue;
    FoundInterface found;
    platform::HidIds ids;
    // An interface that cannot be queried, such as one unplugged since the listing, is skipped
    // without ending the walk.
    if (!bus->QueryDevice(path, ids, found.identity)) continue;
    // Every bus's identity passes here on its way to a terminal or a
    // window: what could steer a terminal goes now.
    platform::HidIdentity& identity = found.identity;
    identity.serial = base::PrintableText(identity.serial);
    identity.productName = base::PrintableText(identity.productName);
    identity.location = base::PrintableText(identity.location);
    bool match = false;
    for (int i = 0; i < catalogue.Count() && !match; ++i) {
      const DeviceDescriptor& entry = catalogue.DescriptorAt(i);
      // Both IDs have to match the same catalogue entry.
      match = entry.vendorId == ids.vendorId && entry.productId == ids.productId;
    }
    if (!match) continue;
    found.path = path;
    found.vendorId = ids.vendorId;
    found.productId = ids.productId;
    supported.push_back(std::move(found));
  }
  return supported;
}

void EnumerateHidDevices(DeviceTable& found, const DeviceTable& catalogue,
                         std::vector<platform::HidIdentity>* identities) {
  AppendFoundRecords(found, catalogue, ListSupportedInterfaces(catalogue), identities);
}

void AppendFoundRecords(DeviceTable& found, const DeviceTable& catalogue,
                        const std::vector<FoundInterface>& interfaces,
                        std::vector<platform::HidIdentity>* identities) {
  for (const FoundInterface& item : interfaces) {
    const DeviceDescriptor* match = nullptr;
    for (int i = 0; i < catalogue.Count() && match == nullptr; ++i) {
      const DeviceDescriptor& entry = catalogue.DescriptorAt(i);
      if (entry.vendorId == item.vendorId && entry.productId == item.productId) match = &entry;
    }
    if (match == nullptr) continue;
    // Checked again because the list comes from the caller, and CopyTruncated would shorten a long
    // path into one that names no device.
    if (item.path.size() >= static_cast<size_t>(DeviceDescriptor::kPathCapacity)) continue;
    // Starting from the catalogue entry brings along the protocol kind, which OpenConnection later
    // uses to choose the protocol object.
    DeviceDescriptor record = *match;
    std::fill(std::begin(record.devicePath), std::end(record.devicePath), u'\0');
    base::CopyTruncated(record.devicePath, DeviceDescriptor::kPathCapacity, item.path);
    base::CopyTruncated(record.instanceId, DeviceDescriptor::kInstanceIdCapacity,
                            InstanceIdFromPath(item.path));
    // A full table drops the rest; the interface list above tells how many.
    if (found.AddDescriptor(record) < 0) break;
    if (identities) identities->push_back(item.identity);
  }
}

std::u16string DeviceLocationOf(std::u16string_view location) {
  constexpr std::u16string_view kPart = u"/input";
  const size_t at = location.rfind(kPart);
  if (at == std::u16string_view::npos) return std::u16string(location);
  const std::u16string_view digits = location.substr(at + kPart.size());
  // "usb-1/input0" becomes "usb-1", while "usb-1/input" and "usb-1/input0a" stay whole because no
  // pure number follows.
  const bool numbered =
      !digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  return std::u16string(numbered ? location.substr(0, at) : location);
}

std::vector<PhysicalDevice> GroupPhysicalDevices(const std::vector<FoundInterface>& interfaces) {
  std::vector<PhysicalDevice> devices;
  std::vector<size_t> firstOf;  // per device: its first interface, for the IDs and serial
  for (size_t i = 0; i < interfaces.size(); ++i) {
    const FoundInterface& item = interfaces[i];
    const std::u16string location = DeviceLocationOf(item.identity.location);
    PhysicalDevice* same = nullptr;
    // Empty locations are not compared, so two interfaces without one give two devices even when
    // IDs and serial agree.
    if (!location.empty()) {
      for (size_t d = 0; d < devices.size() && same == nullptr; ++d) {
        // Comparing with the first interface is enough, since each later member was admitted for
        // equalling it.
        const FoundInterface& first = interfaces[firstOf[d]];
        if (devices[d].location == location && first.vendorId == item.vendorId &&
            first.productId == item.productId && first.identity.serial == item.identity.serial) {
          same = &devices[d];
        }
      }
    }
    if (same) {
      same->interfaces.push_back(i);
    } else {
      devices.push_back(PhysicalDevice{location, {i}});
      firstOf.push_back(i);
    }
  }
  return devices;
}
