// Fuzzes what arrives at the reader thread and at the answer check while a
// Transact is pending: a sequence of input reports, each after a fuzzer-chosen
// pause, injected into a live connection whose device never answers by
// itself. Checked on every input:
//   - CheckResponseRule accepts only a report with the expected command, the
//     accepted status and a matching checksum;
//   - a Transact that returns 1 holds such an answer, and the bytes of the
//     caller's buffer past the 40 that travel stay untouched;
//   - once Transact has returned, no report reaches its buffer any more;
//   - the connection leaves nothing pending behind.
//
// Input layout: byte 0 picks the request's command, byte 1 the attempts
// (1-3) and the wait (1-4 ms); then records of 42 bytes: a pause (0-255 us),
// a shaping byte, and 40 report bytes. The shaping byte can give the report
// the expected command, the accepted status and a sealed checksum, so that
// the accepting path is reached as often as the rejecting ones.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "devices/family.h"
#include "platform/backend_select.h"
#include "emulator/emulated_bus.h"
#include "protocol/protocol_mq84.h"

namespace {

using emulator::ReportBytes;

constexpr uint8_t kSentinelCommand = 0xEE;
constexpr size_t kRecordSize = 2 + kReportLength;
constexpr size_t kMaxRecords = 16;  // below the inbox's 64, so none is lost

[[noreturn]] void Defect(const char* what) {
  std::fprintf(stderr, "fuzz_reports: %s\n", what);
  std::abort();
}

class Probe : public CProtocolMQ84 {
 public:
  // Waits of a few milliseconds: watch for stray answers as briefly.
  Probe() { m_strayHorizonMs = 5; }
  // Each input is a transfer of its own: what one found does not carry over.
  void NewTransfer() { BeginTransfer(); }
  void OnUnsolicitedReport(const uint8_t* report) override {
    if (report[0] == kSentinelCommand) sentinels.fetch_add(1, std::memory_order_acq_rel);
  }
  bool Idle() const {
    return m_expectedCmd == kNothingPending && m_pendingEvent == nullptr &&
           m_pendingBuffer == nullptr;
  }
  std::atomic<uint64_t> sentinels{0};
};

struct World {
  std::shared_ptr<emulator::EmulatedBus> bus;
  std::shared_ptr<emulator::EmulatedDevice> device;
  std::unique_ptr<Probe> protocol;
};

// One connection for the whole session: bringing one up per input would
// dominate the run time. The device drops every answer, so only injected
// reports arrive.
World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    w->bus = std::make_shared<emulator::EmulatedBus>();
    platform::UseBus(w->bus);
    emulator::DeviceConfig config;
    config.vendorId = devices::kFamilyVendorId;
    config.productId = 0x0023;
    config.drop = emulator::FaultRule::From(0);
    w->device = w->bus->AddDevice(config);
    w->protocol = std::make_unique<Probe>();
    if (!w->protocol->Open(config.vendorId, config.productId, w->device->PathOf(0).c_str()) ||
        !w->protocol->Reconnect() || !w->protocol->StartReader()) {
      Defect("cannot connect to the emulated device");
    }
    return w;
  }();
  return *world;
}

void Shape(ReportBytes& report, uint8_t how, uint8_t expected) {
  if (how & 1) report[0] = expected;
  if (how & 2) report[kStatusIndex] = kStatusAccepted;
  if (how & 4) report[kChecksumIndex] = ReportChecksum(report.data(), kChecksumIndex);
}

bool Acceptable(const uint8_t* r, uint8_t expected) {
  return r[0] == expected && r[kStatusIndex] == kStatusAccepted &&
         r[kChecksumIndex] == ReportChecksum(r, kChecksumIndex);
}

// Injects a sentinel and waits until the reader has handed it on: every
// report injected before it has then been dealt with.
void Drain(World& world) {
  const uint64_t before = world.protocol->sentinels.load(std::memory_order_acquire);
  ReportBytes sentinel{};
  sentinel[0] = kSentinelCommand;
  world.device->InjectInputReport(sentinel);
  for (int i = 0; i < 20000; ++i) {
    if (world.protocol->sentinels.load(std::memory_order_acquire) > before) return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  Defect("the reader did not take the sentinel within a second");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  World& world = TheWorld();

  uint8_t request[kReportBufferLength] = {};
  request[0] = data[0] == kSentinelCommand - 1 ? 0x28 : data[0];
  request[kChecksumIndex] = ReportChecksum(request, kChecksumIndex);
  const uint8_t expected = static_cast<uint8_t>(request[0] + 1);
  const uint8_t attempts = static_cast<uint8_t>(1 + data[1] % 3);
  const uint32_t waitMs = 1 + (data[1] >> 2) % 4;
  data += 2;
  size -= 2;
  const size_t records = std::min(size / kRecordSize, kMaxRecords);

  // The rule on its own, on each record's raw and shaped bytes.
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* rec = data + i * kRecordSize;
    ReportBytes report;
    std::memcpy(report.data(), rec + 2, kReportLength);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) Shape(report, rec[1], expected);
      const int accepted = CheckResponseRule(report.data(), expected, kReportLength - 1);
      if (accepted != 0 && accepted != 1) Defect("the rule answered neither 0 nor 1");
      if (accepted != (Acceptable(report.data(), expected) ? 1 : 0)) {
        Defect("the rule disagrees with the acceptance conditions");
      }
    }
  }

  // The reports against a pending Transact, from a second thread.
  world.protocol->NewTransfer();
  uint8_t response[kReportBufferLength];
  std::memset(response, 0xA5, sizeof response);
  std::thread injector([&] {
    for (size_t i = 0; i < records; ++i) {
      const uint8_t* rec = data + i * kRecordSize;
      if (rec[0] != 0) std::this_thread::sleep_for(std::chrono::microseconds(rec[0]));
      ReportBytes report;
      std::memcpy(report.data(), rec + 2, kReportLength);
      Shape(report, rec[1], expected);
      if (report[0] == kSentinelCommand) report[0] = 0;
      world.device->InjectInputReport(report);
    }
  });
  const int result = world.protocol->Transact(request, response, attempts, waitMs);
  injector.join();
  Drain(world);

  if (result == 1 && !Acceptable(response, expected)) {
    Defect("Transact returned 1 with an answer the rule rejects");
  }
  for (int i = kReportLength; i < kReportBufferLength; ++i) {
    if (response[i] != 0) Defect("Transact wrote past the report in the caller's buffer");
  }
  // A Transact that returned 0 may still hold an acceptable answer: one that
  // came after its last wait had timed out. That is no defect.

  // After the return, the buffer is the caller's alone: an acceptable answer
  // arriving now is unsolicited and does not land in it.
  uint8_t snapshot[kReportBufferLength];
  std::memcpy(snapshot, response, sizeof snapshot);
  ReportBytes straggler{};
  straggler[0] = expected;
  straggler[1] = 0x5C;
  Shape(straggler, 6, expected);
  world.device->InjectInputReport(straggler);
  Drain(world);
  if (std::memcmp(snapshot, response, sizeof snapshot) != 0) {
    Defect("a report reached the buffer of a Transact that had returned");
  }
  if (!world.protocol->Idle()) Defect("the connection kept a pending Transact");
  world.device->ClearRecord();  // the device's log would otherwise grow for ever
  return 0;
}
