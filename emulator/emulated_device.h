// A programmable HID device that lives in this process and speaks the device
// side of the download protocol: it answers 0x26 with 0x27, 0x28 with 0x29 and
// 0x22 with 0x23 (byte 3 = 0xFF, bytes 1-2 as its echo kind says, checksum
// sealed),
// reassembles the image it is sent, and can be told to misbehave, report by
// report, deterministically from a seed. It stands in for hardware in the
// tests and for anyone who wants to try the tool without a device.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emulator/stream_config.h"
#include "inprocess/in_process_device.h"

namespace emulator {

using platform::HidBus;
using platform::HidFile;
using platform::HidIds;
using WriteResult = platform::HidFile::WriteResult;

using inprocess::ReportBytes;
// An answer that leaves this long after its request or later comes after the
// host's wait for it (DeviceRecord::answersLate).
inline constexpr uint64_t kLateAnswerMs = 100;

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

// What a device puts in bytes 4-38 of its answers, which the protocol also
// leaves to it: zeros, the request's own bytes 4-38 (a device that answers
// with its request, a data block's bytes included), or random bytes.
enum class FillKind { kZero, kRequest, kRandom };

// The device's IDs, interfaces, identity, frames (answers leave on frame
// boundaries), replug-ms, appear-ms, noattr and openfail are its shape
// (inprocess/device_shape.h); the rest is how it answers.
struct DeviceConfig : inprocess::DeviceShape {
  uint32_t latencyMs = 0;  // delay of every answer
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
  FaultRule unplug;             // the device goes away on this write (back after replugMs)
  bool pendingWrites = false;   // writes report "queued" instead of "done"
  EchoKind echo = EchoKind::kIndex;  // bytes 1-2 of the answers
  uint16_t echoConst = 0;            // for EchoKind::kConst
  // Reports (counted as the faults count them) whose answers carry the echo
  // kind; the others' carry zeros: a device that starts or stops echoing.
  FaultRule echoAt = FaultRule::From(0);
  FillKind fill = FillKind::kZero;  // bytes 4-38 of the answers
  // A flash that erases a sector before its first block: the device is busy
  // for slowSectorMs when the first block of every slowSectorBlocks-block
  // sector arrives, and answers everything that came meanwhile after that.
  uint32_t slowSectorBlocks = 0;  // 0: no such pauses
  uint32_t slowSectorMs = 130;
  // Units plugged into this slot one after another (emulator/unit_streams.h).
  StreamConfig stream;
  // Where the device writes the image it reassembled when it is destroyed
  // (the end of the program); empty for nowhere.
  std::string receivedPath;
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

class EmulatedDevice final : public inprocess::InProcessDevice {
 public:
  // `number` counts the bus's devices from 1; it shapes the paths and the
  // default identity.
  EmulatedDevice(const DeviceConfig& config, uint32_t number);
  // Writes the image it received to the config's receivedPath.
  ~EmulatedDevice() override;

  const DeviceConfig& config() const { return config_; }
  DeviceRecord Record() const;
  void ClearRecord();

 private:
  WriteResult Answer(Lock& lock, int interfaceIndex, const uint8_t* data, size_t length) override;
  // Bytes 1-2 of an answer to `request`, as the echo kind says; lock held.
  void EchoInto(ReportBytes& answer, const ReportBytes& request);
  // Bytes 4-38 of an answer to `request`, as the fill kind says; lock held.
  void FillInto(ReportBytes& answer, const ReportBytes& request);
  // Lock held: updates the record; a data block is stored unless `store`
  // is false (a rejection).
  void Process(const ReportBytes& request, bool store);
  // Lock held: schedules an answer, after a sector erase the device is busy with.
  uint64_t ScheduleAnswer(int interfaceIndex, const ReportBytes& report, uint32_t delayMs);

  // Under the device's lock (InProcessDevice::Hold).
  const DeviceConfig config_;
  uint64_t writes_ = 0;  // every write that reached the device, failed ones too
  uint64_t busyUntilMs_ = 0;        // a sector erase: no answer leaves before this
  std::vector<bool> sectorErased_;  // per sector of the current transfer
  std::mt19937_64 rng_;
  DeviceRecord record_;
};

// Seals a report the way the device does: byte 39 = checksum of bytes 0-38.
void SealReport(ReportBytes& report);
// Makes sure byte 39 is not the checksum of bytes 0-38.
void BreakChecksum(ReportBytes& report);

}  // namespace emulator
