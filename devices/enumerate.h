// Discovery: walks the present HID interfaces and appends a found record for
// each one whose vendor and product ID a catalogue entry matches. Each found
// interface's identity (serial number, product name, location) travels beside
// its record, never in it, and leaves the walk printable (no control
// characters, base::PrintableText); interfaces that share IDs, serial
// number and a location but for their interface part are one physical
// device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_table.h"
#include "platform/hid_bus.h"

// One present interface a catalogue entry matches.
struct FoundInterface {
  std::u16string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  platform::HidIdentity identity;
};

// Every present supported interface, in the bus's order, with no limit of
// count (the found table holds the first DeviceTable::kCapacity of them).
// With `stop`, the walk ends early, with what it found, once `stop` is set
// (a user's interrupt: a walk of thousands of interfaces takes seconds).
// `complete`, when given, tells whether the bus listed its interfaces whole
// (not when the list failed, memory ran out on the way or `stop` ended it).
std::vector<FoundInterface> ListSupportedInterfaces(const DeviceTable& catalogue,
                                                    const std::atomic<bool>* stop = nullptr,
                                                    bool* complete = nullptr);

// Appends to `found` (does not clear it); reads `catalogue` only. With
// `identities`, the identity of each appended record is appended there, at
// the record's index.
void EnumerateHidDevices(DeviceTable& found, const DeviceTable& catalogue,
                         std::vector<platform::HidIdentity>* identities = nullptr);

// What EnumerateHidDevices appends, made from interfaces already listed
// (ListSupportedInterfaces) instead of a walk of its own. An interface no
// catalogue entry matches is passed over.
void AppendFoundRecords(DeviceTable& found, const DeviceTable& catalogue,
                        const std::vector<FoundInterface>& interfaces,
                        std::vector<platform::HidIdentity>* identities = nullptr);

// The short instance identifier cut out of a device path: the 7 characters
// after the first '&' of the piece between the last two '#'; "0" when the
// path has no such piece or the piece no '&'.
std::u16string InstanceIdFromPath(std::u16string_view path);

// The location of the physical device an interface belongs to: the
// interface's location without a last "/inputN" part.
std::u16string DeviceLocationOf(std::u16string_view interfaceLocation);

// Interfaces grouped into physical devices, in the order of each device's
// first interface. Interfaces of one device share vendor ID, product ID,
// serial number and device location; anything else is another device, so a
// batch never counts one device done for another. An interface without a
// location is a device of its own. A location without an "/inputN" part (a
// Bluetooth adapter's address, which its devices share) groups only
// interfaces of one serial number, as any location does.
struct PhysicalDevice {
  std::u16string location;         // the shared device location; may be empty
  std::vector<size_t> interfaces;  // indices into the list, in bus order
};
std::vector<PhysicalDevice> GroupPhysicalDevices(const std::vector<FoundInterface>& interfaces);
