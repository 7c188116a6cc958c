// The HID services the system needs of the operating system, as one seam:
// list the present HID interfaces with their paths, read an interface's vendor
// and product ID without opening it for reading or writing, open it for
// reading or for writing, write one output report, and read one input report
// in a wait that another thread can end. Each platform (Linux hidraw, the
// emulated bus, Windows) implements this file's two classes; nothing above
// this layer sees a platform header.
//
// Buffers always carry the report ID byte first and the report behind it, in
// both directions, whatever the platform does with the ID on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"

namespace platform {

struct HidIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// What tells one device from another of its kind, beside its IDs. Each part
// is empty when the system does not say (never garbage). `location` is the
// interface's place on the bus: the interfaces of one physical device share
// it but for a last "/inputN" part (Linux) or share their parent (Windows,
// where the bus gives the parent's location and an interface part).
struct HidIdentity {
  std::u16string serial;
  std::u16string productName;
  std::u16string location;
  // What tells this plugging of the device from every earlier and later one,
  // also of the same device in the same port: never given twice while the
  // system runs, nor across its restarts (Linux: the boot's ID and the name
  // the kernel gave the HID device, whose number it never reuses). Empty
  // where the system has no such thing (Windows).
  std::u16string plugging;
};

// One open handle to a HID interface. Destroying it closes it. Handles are
// shared: a reader holds its own reference for the length of a read, so a
// handle closed by another thread is never read from after it is released,
// and its descriptor number cannot be reused under a running read.
class HidFile {
 public:
  virtual ~HidFile() = default;

  // What became of a write. A failure is a failure whatever its code: some
  // systems fail a write and leave the code at 0.
  struct WriteResult {
    enum class Status { kWritten, kQueued, kFailed };
    Status status = Status::kFailed;
    uint32_t code = 0;  // the system's code of a failure (error::k...), may be 0
    static WriteResult Written() { return {Status::kWritten, 0}; }
    static WriteResult Queued() { return {Status::kQueued, 0}; }
    static WriteResult Failed(uint32_t code) { return {Status::kFailed, code}; }
    bool Sent() const { return status != Status::kFailed; }
  };

  // Writes one output report (report ID byte + report); `completion` is
  // signalled when it is done. The back end is done with `data` when this
  // returns: a back end whose writes complete later finishes or cancels the
  // previous write before it starts the next, so one write buffer can serve
  // every report.
  virtual WriteResult Write(const uint8_t* data, size_t length, Event* completion) = 0;

  enum class ReadStatus {
    kCompleted,  // one report in the buffer
    kWoken,      // `wake` was signalled before a report came
    kFailed,     // the device failed or went away, or the handle was cancelled
  };
  // Reads one input report into `buffer` (report ID at offset 0). Blocks until
  // a report arrives, `wake` is signalled, Cancel is called or the device
  // fails. `transferred` receives the bytes stored, report ID included.
  virtual ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred, Event& wake) = 0;

  // Ends a read under way on another thread; every later read fails at once.
  virtual void Cancel() = 0;
};

// A run's exclusive hold of one interface, across processes: while one run
// has it, another (in this process or any other) that asks for it is refused.
// It is advisory: it keeps out whoever asks for it, which every run of the
// system does before it opens the interface. Destroying it lets go.
class DeviceLock {
 public:
  virtual ~DeviceLock() = default;
};

class HidBus {
 public:
  virtual ~HidBus() = default;

  // The paths of the present HID interfaces, in a stable order.
  enum class ListResult {
    kListed,       // every present interface
    kFailed,       // no list could be had; `paths` is empty
    kOutOfMemory,  // memory ran out on the way: the walk ended early and
                   // `paths` holds the interfaces found before
  };
  virtual ListResult ListInterfaces(std::vector<std::u16string>& paths) = 0;

  // Vendor and product ID of the interface at `path`, without opening it for
  // reading or writing. False when they cannot be read.
  virtual bool QueryIds(const std::u16string& path, HidIds& ids) = 0;

  // The IDs and the identity of the interface at `path`, read in one go
  // (Linux: from the same uevent file). False when the IDs cannot be read;
  // an identity the system does not give stays empty. The default knows IDs
  // only.
  virtual bool QueryDevice(const std::u16string& path, HidIds& ids, HidIdentity& identity) {
    identity = HidIdentity{};
    return QueryIds(path, ids);
  }

  enum class Access { kRead, kWrite };
  // Null on failure, with `error` set.
  virtual std::shared_ptr<HidFile> Open(const std::u16string& path, Access access,
                                        uint32_t* error) = 0;

  // Takes the exclusive lock of the interface at `path` without waiting. Null
  // with `error` set on failure: error::kBusy while another holder has it,
  // or the system's reason (no permission, gone). The lock is independent
  // of the handles that Open gives, so a connection that closes and reopens
  // its handles keeps it throughout. Taken and let go on one thread.
  virtual std::unique_ptr<DeviceLock> Lock(const std::u16string& path, uint32_t* error) = 0;

  // True for a bus whose devices live in this program (emulated, replayed):
  // nothing written to them reaches hardware.
  virtual bool Emulated() const { return false; }
};

// The bus the system talks to, chosen in backend_select.cpp: the platform's
// own unless a front end installed another (the emulated bus, when TARNIX_HID
// or --emulate asks for it). Callers keep the reference for as long as they
// use the bus.
std::shared_ptr<HidBus> ActiveBusShared();

// Replaces the active bus (front ends that offer emulation, and tests). Call
// it while no connection is open.
void UseBus(std::shared_ptr<HidBus> bus);

}  // namespace platform
