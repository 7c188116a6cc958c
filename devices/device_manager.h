// DeviceManager: the catalogue of supported devices, the devices found on the
// machine, and the one current connection (a protocol object of the kind the
// found record names). Everything here runs on the owner's thread.
//
// Lifetime of the current connection. A worker thread may use the current
// protocol object during an upgrade run, so the manager must never destroy it
// under the worker. The rule: whoever starts a worker on CurrentProtocol()
// ends that worker (asking the protocol to stop if need be, then waiting for
// the worker's return) before it closes the connection or destroys the
// manager. Given that, the destructor closes a connection that is still
// current (reader stopped, object destroyed) instead of leaking it: once the
// worker has returned nothing else can be using it.
#pragma once

#include <memory>

#include "devices/device_table.h"
#include "protocol/protocol.h"

class DeviceManager {
 public:
  DeviceManager();
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Refills the catalogue with the family's supported devices. Always true.
  bool BuildCatalogue();
  // Empties the found table, fills it from the present interfaces and
  // returns the number found.
  int Discover();
  // Closes the current connection, if any, and tries to open one to found
  // record `index`. CurrentProtocol() tells whether it worked. An index
  // beyond the count (or negative) changes nothing.
  void OpenConnection(int index);
  // Stops the reader and destroys the current protocol object, if any.
  void CloseConnection();
  CProtocol* CurrentProtocol() const { return m_pProtocol.get(); }

  const DeviceTable& Catalogue() const { return m_catalogue; }
  const DeviceTable& Found() const { return m_found; }
  const DeviceDescriptor& Current() const { return m_current; }

  // An observer of every report of the connections opened from now on, given
  // to each protocol object before its reader starts (verbose logs).
  void SetReportTap(CProtocol::ReportTap tap, void* context) {
    m_tap = tap;
    m_tapContext = context;
  }

  // The protocol object for a kind; null for a kind without one.
  static std::unique_ptr<CProtocol> CreateProtocol(uint16_t protocolKind);

 private:
  friend class DeviceManagerTestAccess;  // puts records of any kind in the found table

  std::unique_ptr<CProtocol> m_pProtocol;
  DeviceDescriptor m_current;
  DeviceTable m_catalogue;
  DeviceTable m_found;
  CProtocol::ReportTap m_tap = nullptr;
  void* m_tapContext = nullptr;
};
