// DeviceManager: the catalogue of supported devices, the devices found on the
// machine, and the one current connection (a protocol object of the kind the
// found record names). Everything here runs on the owner's thread.
//
// The current connection holds the exclusive lock of its interface
// (HidBus::Lock) from before its channel opens until after it has closed, so
// that no other run, in this process or another, writes the same device at
// the same time; the channel's reconnections inside a transaction keep it.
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

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_table.h"
#include "devices/enumerate.h"
#include "platform/hid_bus.h"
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
  // The same from interfaces a discovery has just listed: the found table is
  // filled from them without a walk of its own.
  int AdoptDiscovery(const std::vector<FoundInterface>& interfaces);
  // Every present interface of the family's supported devices, listed once
  // for a caller that chooses among them and hands the list to its runs
  // (AdoptDiscovery); beyond the found table's capacity too. `stop` ends the
  // walk early (ListSupportedInterfaces).
  static std::shared_ptr<const std::vector<FoundInterface>> ListSupported(
      const std::atomic<bool>* stop = nullptr);
  // Closes the current connection, if any, and tries to open one to found
  // record `index`. CurrentProtocol() tells whether it worked. An index
  // beyond the count (or negative) changes nothing.
  void OpenConnection(int index);
  // Stops the reader and destroys the current protocol object, if any.
  void CloseConnection();
  CProtocol* CurrentProtocol() const { return m_pProtocol.get(); }

  // Why the last OpenConnection of a found device opened nothing; empty
  // after one that connected, and when there was no device to open.
  struct OpenFailure {
    enum class Step {
      kNoProtocol,  // no protocol object for the record's kind (or no memory)
      kSetUp,       // the channel's buffers and events
      kLock,        // the interface's lock: another run has it (error::kBusy)
      kConnect,     // finding and opening the interface
      kReader,      // starting the report reader
      kPrepare,     // the readiness check
    };
    Step step = Step::kConnect;
    std::u16string channelText;  // the channel's stored text
    // The system's reason (error_codes.h), 0 when none: of a failed open, or
    // of the event, thread or memory that could not be had.
    uint32_t systemCode = 0;
  };
  const std::optional<OpenFailure>& LastOpenFailure() const { return m_openFailure; }

  const DeviceTable& Catalogue() const { return m_catalogue; }
  const DeviceTable& Found() const { return m_found; }
  // The identity of found record `index` (serial number, product name,
  // location), kept beside the table; empty texts beyond the count.
  platform::HidIdentity FoundIdentity(int index) const;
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

  // Keeps what the channel knows of a failed step, then closes; `code` is
  // the system's reason when the channel has none.
  void FailOpen(OpenFailure::Step step, uint32_t code = 0);

  std::unique_ptr<CProtocol> m_pProtocol;
  std::unique_ptr<platform::DeviceLock> m_lock;  // the current connection's
  std::optional<OpenFailure> m_openFailure;
  DeviceDescriptor m_current;
  DeviceTable m_catalogue;
  DeviceTable m_found;
  std::vector<platform::HidIdentity> m_foundIdentities;  // beside m_found, same index
  CProtocol::ReportTap m_tap = nullptr;
  void* m_tapContext = nullptr;
};
