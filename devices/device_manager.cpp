/*
 * Builds the table of supported devices, fills a second table with those present, and opens a
 * connection to one of them by its index. The catalogue has to be built before a discovery, since
 * an empty one matches nothing, and a discovery has to precede OpenConnection, which reads the
 * found table. An opening passes through set-up, lock, connect, reader and readiness check; a
 * failure at one of these steps goes through FailOpen, which records the reason and undoes the
 * earlier steps.
 */
#include "devices/device_manager.h"

#include <new>

#include "devices/enumerate.h"
#include "devices/family.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "protocol/protocol_mq84.h"

// A constructed descriptor has 0xFF in `extra`; zeroing it gives the same "no connection" state
// that CloseConnection leaves.
DeviceManager::DeviceManager() { m_current.Zero(); }

DeviceManager::~DeviceManager() { CloseConnection(); }

bool DeviceManager::BuildCatalogue() {
  m_catalogue.Clear();
  DeviceDescriptor record;  // a new record: all zero, extra 0xFF
  record.vendorId = devices::kFamilyVendorId;
  record.protocolKind = kProtocolMQ84;
  for (uint16_t productId : devices::kSupportedProductIds) {
    record.productId = productId;
    m_catalogue.AddDescriptor(record);
  }
  return true;
}

int DeviceManager::Discover() {
  // The table and the identities are emptied together because FoundIdentity relies on both having
  // the same index.
  m_found.Clear();
  m_foundIdentities.clear();
  EnumerateHidDevices(m_found, m_catalogue, &m_foundIdentities);
  return m_found.Count();
}

int DeviceManager::AdoptDiscovery(const std::vector<FoundInterface>& interfaces) {
  m_found.Clear();
  m_foundIdentities.clear();
  AppendFoundRecords(m_found, m_catalogue, interfaces, &m_foundIdentities);
  return m_found.Count();
}

std::shared_ptr<const std::vector<FoundInterface>> DeviceManager::ListSupported(
    const std::atomic<bool>* stop) {
  DeviceManager scout;
  scout.BuildCatalogue();
  return std::make_shared<const std::vector<FoundInterface>>(
      ListSupportedInterfaces(scout.m_catalogue, stop));
}

platform::HidIdentity DeviceManager::FoundIdentity(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_foundIdentities.size()) return {};
  return m_foundIdentities[static_cast<size_t>(index)];
}

std::unique_ptr<CProtocol> DeviceManager::CreateProtocol(uint16_t protocolKind) {
  switch (protocolKind) {
    case kProtocolMQ84:
      return std::unique_ptr<CProtocol>(new (std::nothrow) CProtocolMQ84());
    default:
      return nullptr;
  }
}

void DeviceManager::OpenConnection(int index) {
  if (index < 0 || index > m_found.Count()) return;
  // index == count selects the blank record, which opens nothing.
  const DeviceDescriptor source = m_found.DescriptorAt(index);
  // Closing first releases this manager's own lock, so the same device can be opened again without
  // being refused as busy.
  CloseConnection();
  m_openFailure.reset();
  if (source.vendorId == 0 || source.productId == 0) return;
  // Failures below leave their reason here (events, threads, memory).
  platform::SetLastSystemError(0);
  m_pProtocol = CreateProtocol(source.protocolKind);
  if (!m_pProtocol) {
    const uint32_t code = platform::LastSystemError();
    m_openFailure = OpenFailure{
        OpenFailure::Step::kNoProtocol, {}, code != 0 ? code : platform::error::kNotEnoughMemory};
    return;
  }
  if (m_tap) m_pProtocol->SetReportTap(m_tap, m_tapContext);
  // Set before the steps that can fail; FailOpen clears it again through CloseConnection.
  m_current = source;
  if (!m_pProtocol->Open(source.vendorId, source.productId, source.devicePath)) {
    FailOpen(OpenFailure::Step::kSetUp, platform::LastSystemError());
    return;
  }
  uint32_t lockError = 0;
  // Taken before Reconnect opens the interface, so a device in use elsewhere is refused without an
  // attempt to open it.
  m_lock = platform::ActiveBusShared()->Lock(source.devicePath, &lockError);
  if (!m_lock) {
    FailOpen(OpenFailure::Step::kLock, lockError);
    return;
  }
  if (!m_pProtocol->Reconnect()) {
    FailOpen(OpenFailure::Step::kConnect);
    return;
  }
  if (!m_pProtocol->StartReader()) {
    FailOpen(OpenFailure::Step::kReader, platform::LastSystemError());
    return;
  }
  if (!m_pProtocol->Prepare(0)) FailOpen(OpenFailure::Step::kPrepare);
}

void DeviceManager::FailOpen(OpenFailure::Step step, uint32_t code) {
  CHid& channel = m_pProtocol->channel();
  // The lock's refusal is the reason, whatever the channel last noted.
  const uint32_t channelCode = step == OpenFailure::Step::kLock ? 0 : channel.m_lastSystemError;
  // The channel's text and code are copied before CloseConnection destroys the channel. A channel
  // code of 5 wins over `code`; a channel code of 0 lets `code` stand.
  m_openFailure = OpenFailure{step, channel.ErrorText(), channelCode != 0 ? channelCode : code};
  CloseConnection();
}

void DeviceManager::CloseConnection() {
  if (m_pProtocol) {
    // The reader has to end before the protocol object it works for is destroyed.
    m_pProtocol->StopReader();
    m_pProtocol.reset();
  }
  // Let go only once the channel's handles are closed.
  m_lock.reset();
  m_current.Zero();
}
