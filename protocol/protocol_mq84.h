// CProtocolMQ84: the protocol of the device family (protocol kind 11). Its
// main operation is Download, which announces an image in one header report
// (0x26) and sends it in 32-byte blocks (0x28), one stop-and-wait transaction
// per report, keeping a percentage that another thread may read.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/protocol.h"

class CProtocolMQ84 : public CProtocol {
 public:
  static constexpr int kBlockSize = 32;
  static constexpr int32_t kMaxImageSize = 65536;
  static constexpr uint8_t kHeaderCommand = 0x26;
  static constexpr uint8_t kDataCommand = 0x28;
  static constexpr uint8_t kControlCommand = 0x22;
  // The control command's scrambler falls back to these when its seed or
  // modulus member is 0.
  static constexpr uint16_t kFallbackSeed = 0x5A3C;
  static constexpr uint8_t kFallbackModulus = 0xFB;

  CProtocolMQ84();

  int Open(uint16_t vendorId, uint16_t productId, const char16_t* path) override;
  int Prepare(int n) override;
  // 1 when the device acknowledged; 0 when it did not, or for a selector
  // other than 0 (nothing is sent then).
  int SendControl(uint16_t selector, int32_t mode, uintptr_t reserved) override;
  // `progress` is written with plain 32-bit stores (0, then non-decreasing to
  // 100); read it from another thread through ProgressValue.
  int Download(const uint8_t* image, int32_t size, int32_t* progress) override;
  void OnUnsolicitedReport(const uint8_t* report) override;

  // Where the last Download stopped, read from the failure record: the
  // block that was not acknowledged, -1 for the header, -2 when no request
  // failed (the benchmark and the tests use it).
  int LastFailedBlock() const;

  // Builds the control report that SendControl sends, into 64 bytes.
  void BuildControlReport(int32_t mode, uint8_t* request) const;

  int32_t m_waitTimeout;
  uint8_t m_attempts;
  uint16_t m_scrambleSeed;
  uint8_t m_scrambleModulus;
  uint16_t m_scrambleMultiplier;
  uint8_t m_scrambleAddend;
};

// Reads a progress value that a Download on another thread writes. The value
// is one aligned 32-bit integer; reading it atomically keeps the hand-over
// free of data races.
int32_t ProgressValue(const int32_t* progress);
void StoreProgress(int32_t* progress, int32_t value);
