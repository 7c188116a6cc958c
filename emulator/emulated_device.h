// A programmable HID device that lives in this process and speaks the device
// side of the download protocol: it answers 0x26 with 0x27, 0x28 with 0x29 and
// 0x22 with 0x23 (byte 3 = 0xFF, bytes 1-2 as its echo kind says, checksum
// sealed),
// reassembles the image it is sent, and can be told to misbehave, report by
// report, deterministically from a seed. It stands in for hardware in the
// tests and for anyone who wants to try the tool without a device.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "emulator/stream_config.h"
#include "platform/event.h"
#include "platform/hid_bus.h"
#include "platform/thread.h"

namespace emulator {

using platform::Event;
using platform::HidBus;
using platform::HidFile;
using platform::HidIds;
using WriteResult = platform::HidFile::WriteResult;

inline constexpr size_t kReportLength = 40;
// An answer that leaves this long after its request or later comes after the
// host's wait for it (DeviceRecord::answersLate).
inline constexpr uint64_t kLateAnswerMs = 100;
using ReportBytes = std::array<uint8_t, kReportLength>;

// When a fault fires. Reports are counted per device from 0, one for each
// write that reaches it, in arrival order (a failed write counts too).
struct FaultRule {
  double rate = 0.0;   // chance per report, drawn from the device's seeded generator
  int64_t first = -1;  // and/or every report index from first to last
  int64_t last = -1;
  bool Fires(uint64_t index, std::mt19937_64& rng) const;
  static FaultRule At(int64_t index) { return Range(index, index); }
  static FaultRule From(int64_t index) { return Range(index, INT64_MAX); }
  static FaultRule Range(int64_t first, int64_t last) {
    FaultRule r;
    r.first = first;
    r.last = last;
    return r;
  }
};

// What a device puts in bytes 1-2 of its answers, which the protocol leaves
// to it: the request's bytes 1-2 (a data block's index), zeros, a constant,
// the index with its bytes swapped, the index + 1, or random bytes.
enum class EchoKind { kIndex, kZero, kConst, kSwapped, kPlus1, kRandom };

struct DeviceConfig {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int interfaces = 1;      // HID interfaces of the device, each with its own path
  uint32_t latencyMs = 0;  // delay of every answer
  uint32_t frameMs = 0;    // answers leave at the next multiple of this (USB frames)
  uint64_t seed = 1;
  FaultRule drop;  // no answer
  FaultRule late;  // the answer comes lateMs later than usual
  uint32_t lateMs = 300;
  FaultRule duplicate;     // the answer comes twice
  uint32_t duplicateMs = 0;  // the second copy this much after the first
  FaultRule badChecksum;   // answer with a wrong checksum byte
  FaultRule badStatus;     // answer with byte 3 other than 0xFF about a block it stored
  FaultRule reject;        // answer with byte 3 = 0x00 and do not store the block
  FaultRule wrongCommand;  // answer with another command code
  FaultRule unsolicited;   // an unrelated, well-formed report before the answer
  FaultRule garbage;       // random bytes before the answer
  FaultRule writeFail;     // the write itself fails with writeFailCode
  uint32_t writeFailCode = 31;
  FaultRule unplug;             // the device goes away on this write
  uint32_t replugMs = 0;        // and comes back after this long (0: stays away)
  uint32_t appearMs = 0;        // plugged in this long after the bus is made
  bool attributesFail = false;  // its vendor/product query fails
  uint32_t openError = 0;       // opening it fails with this code (5: no permission)
  bool pendingWrites = false;   // writes report "queued" instead of "done"
  EchoKind echo = EchoKind::kIndex;  // bytes 1-2 of the answers
  uint16_t echoConst = 0;            // for EchoKind::kConst
  // Reports (counted as the faults count them) whose answers carry the echo
  // kind; the others' carry zeros: a device that starts or stops echoing.
  FaultRule echoAt = FaultRule::From(0);
  // A flash that erases a sector before its first block: the device is busy
  // for slowSectorMs when the first block of every slowSectorBlocks-block
  // sector arrives, and answers everything that came meanwhile after that.
  uint32_t slowSectorBlocks = 0;  // 0: no such pauses
  uint32_t slowSectorMs = 130;
  // Identity; unset parts take the defaults of EmulatedDevice::Identity.
  std::optional<std::string> serial;
  std::optional<std::string> productName;
  std::optional<std::string> location;
  // What tells this plugging of the device from any other (plug=TEXT);
  // unset: one made up for it, never the same twice (emulator/plugging.h).
  std::optional<std::string> plugging;
  // Units plugged into this slot one after another (emulator/unit_streams.h).
  StreamConfig stream;
  // Where the device writes the image it reassembled when it is destroyed
  // (the end of the program); empty for nowhere.
  std::string receivedPath;
  // A device that replays a recording instead of answering by itself
  // (emulator/replay_script.h): the recording's file as the options name it,
  // and, once the bus has read it, the device's part of it. The recorded
  // delays are divided by replaySpeed.
  std::string replayPath;
  double replaySpeed = 1.0;
  std::shared_ptr<const class ReplayScript> replay;
};

// What the device has seen, for tests and reports.
struct DeviceRecord {
  uint64_t reportsReceived = 0;  // writes that reached the device
  uint64_t headers = 0;          // well-formed 0x26 reports
  uint64_t dataReports = 0;      // well-formed 0x28 reports
  uint64_t controls = 0;         // well-formed 0x22 reports
  uint64_t badRequests = 0;      // requests with a wrong checksum or unknown command
  uint64_t rejected = 0;         // data reports answered 0x00 and not stored
  uint64_t lostSilently = 0;     // of those, the ones whose answer was dropped too
  uint64_t answersDropped = 0;   // answers withheld (drop), those of rejections included
  uint64_t answersRepeated = 0;  // answers sent twice (dup)
  uint64_t answersLate = 0;      // answers that leave 100 ms or more after their request
  uint64_t answersCorrupted = 0; // answers sent with a wrong checksum (badsum)
  uint64_t longestAnswerMs = 0;  // the longest an answer took to leave
  uint64_t answersSent = 0;
  uint64_t unplugs = 0;
  uint64_t writeCalls = 0;       // every write, failed ones too
  uint64_t opens = 0;            // handles opened on the device
  uint64_t openAttempts = 0;     // every open asked of it, refused ones too
  uint32_t announcedBlocks = 0;  // from the last header
  uint32_t announcedSize = 0;
  std::vector<uint8_t> image;        // reassembled from the blocks, announcedSize long
  std::vector<uint32_t> blockOrder;  // block indices in arrival order
  std::vector<ReportBytes> log;      // every report received, in order
  ReportBytes lastControl{};
};

class Inbox;
class ReplayState;
struct ReplaySummary;

class EmulatedDevice : public std::enable_shared_from_this<EmulatedDevice> {
 public:
  // `number` counts the bus's devices from 1; it shapes the paths and the
  // default identity.
  EmulatedDevice(const DeviceConfig& config, uint32_t number);
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  const DeviceConfig& config() const { return config_; }
  // The device's number on its bus, from 1.
  uint32_t Number() const { return number_; }
  // "EMU0001": the serial number of device `number` unless its options say.
  static std::string DefaultSerial(uint32_t number);
  // Times the device has been plugged in: 1 at first (0 before it appears),
  // one more each time it comes back after an unplug.
  uint32_t Pluggings() const;
  // False when the device's delivery thread could not be started; such a
  // device is never put on a bus.
  bool Started() const { return deliverer_ != nullptr; }
  std::u16string PathOf(int interfaceIndex) const;
  // Serial number "EMU0001" (the device's number), product name "Tarnix
  // emulated device", location "emu-1/inputN" unless the options say
  // otherwise; the interfaces share all but the "/inputN" part.
  platform::HidIdentity IdentityOf(int interfaceIndex) const;
  bool IsPresent() const;
  DeviceRecord Record() const;
  void ClearRecord();
  // Read handles open on the device now, over all its interfaces.
  int OpenReaders() const;
  // Handles opened on the device since it was made, over all its interfaces
  // (ClearRecord leaves this count alone).
  uint64_t OpensEver() const;
  // A replaying device's account of the requests it got; false for another.
  bool ReplayResult(ReplaySummary& summary) const;

  // Test controls.
  void Unplug();
  void Replug();
  // Sends a report to every open reader of interface 0 now.
  void InjectInputReport(const ReportBytes& report);

  // Used by the bus and its files.
  std::shared_ptr<HidFile> OpenInterface(int interfaceIndex, HidBus::Access access,
                                         uint32_t* error);
  HidFile::WriteResult ReceiveWrite(int interfaceIndex, const uint8_t* data, size_t length);

 private:
  struct Scheduled {
    uint64_t dueMs;
    uint64_t order;
    int interfaceIndex;
    ReportBytes report;
    bool operator>(const Scheduled& o) const {
      return dueMs != o.dueMs ? dueMs > o.dueMs : order > o.order;
    }
  };

  void Deliver(int interfaceIndex, const ReportBytes& report);  // lock held
  // Lock held; returns how long after now the report leaves.
  uint64_t Schedule(int interfaceIndex, const ReportBytes& report, uint32_t delayMs);
  // Bytes 1-2 of an answer to `request`, as the echo kind says; lock held.
  void EchoInto(ReportBytes& answer, const ReportBytes& request);
  // Lock held: updates the record; a data block is stored unless `store`
  // is false (a rejection).
  void Process(const ReportBytes& request, bool store);
  void DeliveryLoop();
  void UnplugLocked();
  void WriteReceivedImage() const;  // the delivery thread has ended
  // The recorded answers and write result for a request; the lock is held
  // on entry and released before a recorded slow write is waited out.
  HidFile::WriteResult ReplayWrite(std::unique_lock<std::mutex>& lock, int interfaceIndex,
                                   const ReportBytes& request);
  uint32_t ReplayDelayMs(uint64_t recordedUs) const;

  const DeviceConfig config_;
  const uint32_t number_;
  const uint64_t bornMs_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool present_ = true;
  uint32_t pluggings_ = 1;
  uint64_t opensEver_ = 0;
  bool stopping_ = false;
  uint64_t nextOrder_ = 0;
  uint64_t writes_ = 0;  // every write that reached the device, failed ones too
  uint64_t replugAtMs_ = 0;
  uint64_t busyUntilMs_ = 0;           // a sector erase: no answer leaves before this
  std::vector<bool> sectorErased_;     // per sector of the current transfer
  std::mt19937_64 rng_;
  DeviceRecord record_;
  std::vector<std::vector<std::weak_ptr<Inbox>>> readers_;  // per interface
  std::vector<Scheduled> queue_;                            // a heap ordered by due time
  std::unique_ptr<platform::Thread> deliverer_;
  std::unique_ptr<ReplayState> replay_;  // a replaying device's; under mutex_
  bool prologueSent_ = false;
};

// Seals a report the way the device does: byte 39 = checksum of bytes 0-38.
void SealReport(ReportBytes& report);
// Makes sure byte 39 is not the checksum of bytes 0-38.
void BreakChecksum(ReportBytes& report);

}  // namespace emulator
