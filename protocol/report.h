// The report frame: every exchange with the device is a 40-byte report, byte 0
// the command code and byte 39 a checksum over bytes 0-38. A response carries
// the request's command + 1 and 0xFF in byte 3.
#pragma once

#include <cstdint>

inline constexpr int kReportLength = 40;
// Buffers that receive a response, and the request builders' buffers, are
// 64 bytes; only the first 40 travel.
inline constexpr int kReportBufferLength = 64;
inline constexpr int kChecksumIndex = 39;
inline constexpr int kStatusIndex = 3;
inline constexpr uint8_t kStatusAccepted = 0xFF;

struct Report {
  uint8_t bytes[kReportLength];
};
static_assert(sizeof(Report) == kReportLength);

// The checksum table: a permutation of 0x00-0xFF that is linear over XOR, so a
// change of any one byte of a report always changes its checksum.
extern const uint8_t ChecksumTable[256];

// Checksum of the first `count` bytes: r = table[r ^ b] over the bytes from
// r = 0, then the complement. 0xFF for no bytes.
uint8_t ReportChecksum(const uint8_t* bytes, int count);

// The acceptance rule for a response: byte 39 is the checksum of the first
// `length` bytes, byte 0 is `expectedCommand`, byte 3 is 0xFF. 1 accepted,
// 0 rejected.
int CheckResponseRule(const uint8_t* response, uint8_t expectedCommand, int length);
