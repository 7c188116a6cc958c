/*
 * Keeps its records packed in slots 0 to m_count - 1, so the count is both the bound for look-ups
 * and the next free slot.
 */
#include "devices/device_table.h"

DeviceTable::DeviceTable() : m_count(0) {
  for (auto& item : m_items) item.Zero();
}

void DeviceTable::Clear() {
  m_count = 0;
  for (auto& item : m_items) item.Zero();
}

DeviceDescriptor& DeviceTable::DescriptorAt(int index) {
  return (index >= 0 && index < m_count) ? m_items[index] : m_blank;
}

const DeviceDescriptor& DeviceTable::DescriptorAt(int index) const {
  return (index >= 0 && index < m_count) ? m_items[index] : m_blank;
}

int DeviceTable::AddDescriptor(const DeviceDescriptor& record) {
  // With 50 records held, 51 exceeds the capacity and the table stays unchanged.
  if (m_count + 1 > kCapacity) return -1;
  m_items[m_count] = record;
  return m_count++;
}
