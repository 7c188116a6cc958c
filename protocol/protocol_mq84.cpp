#include "protocol/protocol_mq84.h"

#include <atomic>
#include <cstring>

// The percent is a plain aligned integer that two threads share; each access
// is one relaxed atomic load or store. A standard library without atomic_ref
// (the page's, libc++ 14) gets the compiler's atomic built-ins, which are the
// same operations.
int32_t ProgressValue(const int32_t* progress) {
#if defined(__cpp_lib_atomic_ref)
  return std::atomic_ref<const int32_t>(*progress).load(std::memory_order_relaxed);
#else
  return __atomic_load_n(progress, __ATOMIC_RELAXED);
#endif
}

void StoreProgress(int32_t* progress, int32_t value) {
#if defined(__cpp_lib_atomic_ref)
  std::atomic_ref<int32_t>(*progress).store(value, std::memory_order_relaxed);
#else
  __atomic_store_n(progress, value, __ATOMIC_RELAXED);
#endif
}

CProtocolMQ84::CProtocolMQ84()
    : m_waitTimeout(100),
      m_attempts(5),
      // The scrambler's members start out so that the fallbacks apply, with a
      // full-period-looking multiplier and addend.
      m_scrambleSeed(0),
      m_scrambleModulus(0),
      m_scrambleMultiplier(0x0D35),
      m_scrambleAddend(0x3B) {}

CProtocolMQ84::~CProtocolMQ84() { StopReader(); }

int CProtocolMQ84::Open(uint16_t vendorId, uint16_t productId, const char16_t* path) {
  return ConfigureChannel(vendorId, productId, path);
}

int CProtocolMQ84::Prepare(int) { return 1; }

void CProtocolMQ84::OnUnsolicitedReport(const uint8_t*) {}

int CProtocolMQ84::LastFailedBlock() const {
  const auto& failure = LastFailure();
  if (!failure) return -2;
  return failure->block.value_or(-1);
}

int CProtocolMQ84::Download(const uint8_t* image, int32_t size, int32_t* progress) {
  StoreProgress(progress, 0);
  ClearFailure();
  BeginTransfer();
  m_blocksAcknowledged.store(0, std::memory_order_relaxed);
  m_blockCount.store(0, std::memory_order_relaxed);
  if (image == nullptr || size <= 0 || size > kMaxImageSize) return 0;

  const int32_t blocks = (size + kBlockSize - 1) / kBlockSize;
  m_blockCount.store(blocks, std::memory_order_relaxed);
  uint8_t request[kReportBufferLength];
  uint8_t response[kReportBufferLength];

  std::memset(request, 0, sizeof request);
  request[0] = kHeaderCommand;
  request[6] = static_cast<uint8_t>(blocks >> 8);
  request[7] = static_cast<uint8_t>(blocks);
  // The size field is 16 bits: an image of 65,536 bytes carries 0 here.
  request[8] = static_cast<uint8_t>(size >> 8);
  request[9] = static_cast<uint8_t>(size);
  request[kChecksumIndex] = ReportChecksum(request, kChecksumIndex);
  if (!Transact(request, response, m_attempts, static_cast<uint32_t>(m_waitTimeout))) {
    RecordFailure(kHeaderCommand, std::nullopt);
    return 0;
  }

  for (int32_t i = 0; i < blocks; ++i) {
    // The answers the previous block's earlier writes may still bring come
    // first, where the counting needs them (protocol.h).
    if (i > 0 && !AwaitQuiet(kDataCommand + 1)) {
      RecordFailure(kDataCommand, i - 1);
      return 0;
    }
    std::memset(request, 0, sizeof request);
    request[0] = kDataCommand;
    request[1] = static_cast<uint8_t>(i >> 8);
    request[2] = static_cast<uint8_t>(i);
    const int32_t offset = i * kBlockSize;
    const int32_t count = (i == blocks - 1) ? size - offset : kBlockSize;
    std::memcpy(request + 4, image + offset, static_cast<size_t>(count));
    request[kChecksumIndex] = ReportChecksum(request, kChecksumIndex);
    if (!Transact(request, response, m_attempts, static_cast<uint32_t>(m_waitTimeout))) {
      RecordFailure(kDataCommand, i);
      return 0;
    }
    // The last block's acknowledgement may have been an earlier block's
    // answer; a late answer says so.
    if (i == blocks - 1 && !SettleLastAnswer()) {
      RecordFailure(kDataCommand, i);
      return 0;
    }
    m_blocksAcknowledged.store(i + 1, std::memory_order_relaxed);
    StoreProgress(progress, 100 * (i + 1) / blocks);
  }
  return 1;
}

void CProtocolMQ84::BuildControlReport(int32_t mode, uint8_t* request) const {
  std::memset(request, 0, kReportBufferLength);
  request[0] = kControlCommand;
  request[4] = (mode == 1 || mode == 2) ? static_cast<uint8_t>(mode) : 0;
  uint32_t state = m_scrambleSeed != 0 ? m_scrambleSeed : kFallbackSeed;
  const uint32_t modulus = m_scrambleModulus != 0 ? m_scrambleModulus : kFallbackModulus;
  for (int k = 1; k <= 35; ++k) {
    state = (static_cast<uint32_t>(m_scrambleAddend) +
             static_cast<uint32_t>(m_scrambleMultiplier) * (state % modulus)) &
            0xFFFFu;
    request[3 + k] ^= static_cast<uint8_t>(state >> 4);
  }
  request[kChecksumIndex] = ReportChecksum(request, kChecksumIndex);
}

int CProtocolMQ84::SendControl(uint16_t selector, int32_t mode, uintptr_t) {
  if (selector != 0) return 0;
  uint8_t request[kReportBufferLength];
  uint8_t response[kReportBufferLength];
  BuildControlReport(mode, request);
  ClearFailure();
  // Whether the device acknowledged is the caller's to know.
  const int result = Transact(request, response, m_attempts, static_cast<uint32_t>(m_waitTimeout));
  if (!result) RecordFailure(kControlCommand, std::nullopt);
  return result;
}
