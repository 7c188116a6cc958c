// A table of 50 device records with a blank record that every out-of-range
// look-up yields. Held by value; no heap storage.
#pragma once

#include "devices/device_descriptor.h"

class DeviceTable {
 public:
  static constexpr int kCapacity = 50;

  DeviceTable();

  // Empties the table and zeroes every slot; the blank record stays.
  void Clear();
  // Slot `index` when 0 <= index < count, the blank record otherwise.
  DeviceDescriptor& DescriptorAt(int index);
  const DeviceDescriptor& DescriptorAt(int index) const;
  // Copies `record` into the next slot and returns its index; -1 when full.
  int AddDescriptor(const DeviceDescriptor& record);
  int Count() const { return m_count; }

 private:
  DeviceDescriptor m_items[kCapacity];
  DeviceDescriptor m_blank;
  int m_count;
};
