/*
 * Checks the report checksum, the table it runs on and the rule that accepts an answer. The table
 * tests fix all 256 entries; the rule tests start from one valid 40-byte answer, change it, and
 * reseal byte 39 where something other than the checksum is to decide. No device takes part: the
 * tests work on local buffers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/report.h"

namespace {

struct Worked {
  const char* what;
  int count;
  uint8_t first;
  // Puts 0xFF in byte 3, as an accepted answer has it; the other bytes after `first` stay zero.
  bool status;
  uint8_t expected;
};

TEST(ReportChecksum, WorkedValues) {
  const Worked cases[] = {
      {"39 zero bytes", 39, 0x00, false, 0xFF},
      {"0x27 answer", 39, 0x27, true, 0x90},
      {"0x29 answer", 39, 0x29, true, 0x2A},
  };
  for (const auto& c : cases) {
    uint8_t bytes[40] = {};
    bytes[0] = c.first;
    if (c.status) bytes[3] = 0xFF;
    EXPECT_EQ(ReportChecksum(bytes, c.count), c.expected) << c.what;
  }
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(ReportChecksum(abc, 3), 0xB9);
  // With no bytes the running value stays 0, and the final inversion makes that 0xFF.
  EXPECT_EQ(ReportChecksum(abc, 0), 0xFF);
}

TEST(ChecksumTable, IsALinearPermutationWithTheKnownBasis) {
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    EXPECT_FALSE(seen[ChecksumTable[i]]) << "duplicate at " << i;
    seen[ChecksumTable[i]] = true;
  }
  EXPECT_EQ(ChecksumTable[0], 0x00);
  const uint8_t basis[8] = {0x31, 0x62, 0xC4, 0x88, 0x21, 0x73, 0xE6, 0xCC};
  // These eight entries and the XOR rule below determine the whole table: entry 3 must be 0x31 ^
  // 0x62 = 0x53.
  for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(ChecksumTable[1 << bit], basis[bit]);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(ChecksumTable[a ^ b], ChecksumTable[a] ^ ChecksumTable[b]) << a << "," << b;
    }
  }
  // Not the CRC-8 (0x31) table: that one has 0xB9 at index 8.
  EXPECT_EQ(ChecksumTable[8], 0x88);
}

// A valid 0x27 answer to a 0x26 request.
void MakeAnswer(uint8_t* r) {
  std::memset(r, 0, 40);
  r[0] = 0x27;
  r[3] = 0xFF;
  r[39] = 0x90;
}

TEST(CheckResponseRule, AcceptsAndRejectsByCommandStatusAndChecksum) {
  uint8_t r[40];
  MakeAnswer(r);
  EXPECT_EQ(CheckResponseRule(r, 0x27, 39), 1);
  EXPECT_EQ(CheckResponseRule(r, 0x29, 39), 0) << "another command";

  r[3] = 0x00;
  // Resealed so that byte 3 alone causes the refusal.
  r[39] = ReportChecksum(r, 39);
  EXPECT_EQ(CheckResponseRule(r, 0x27, 39), 0) << "byte 3 not 0xFF, checksum right";

  // Bytes 1-2 and 4-38 are not examined beyond the checksum.
  MakeAnswer(r);
  for (int i = 4; i < 39; ++i) r[i] = static_cast<uint8_t>(i * 7);
  r[1] = 0xAB;
  r[2] = 0xCD;
  r[39] = ReportChecksum(r, 39);
  EXPECT_EQ(CheckResponseRule(r, 0x27, 39), 1);

  // The addition wraps: a 0xFF request is answered by 0x00.
  std::memset(r, 0, 40);
  r[3] = 0xFF;
  r[39] = ReportChecksum(r, 39);
  EXPECT_EQ(CheckResponseRule(r, static_cast<uint8_t>(0xFF + 1), 39), 1);
}

TEST(CheckResponseRule, EveryOneByteChangeIsRejected) {
  uint8_t good[40];
  MakeAnswer(good);
  for (int index = 0; index < 40; ++index) {
    for (int delta = 1; delta < 256; ++delta) {
      uint8_t r[40];
      std::memcpy(r, good, 40);
      // Because the table is a permutation, a changed byte changes the running value, and the
      // equal bytes after it cannot undo that.
      r[index] = static_cast<uint8_t>(r[index] ^ delta);
      ASSERT_EQ(CheckResponseRule(r, 0x27, 39), 0) << "byte " << index << " xor " << delta;
    }
  }
}

TEST(CheckResponseRule, TheCrc8TableGivesAnotherChecksum) {
  // The checksum with the CRC-8 (polynomial 0x31) table in place of ours.
  uint8_t crc[256];
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    // Entries 1, 2 and 4 equal ours. Entry 8 is the first to differ: 0xC4 shifted left gives 0x88,
    // and the XOR with 0x31 makes it 0xB9.
    for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x31 : c << 1);
    crc[i] = c;
  }
  uint8_t r[40];
  MakeAnswer(r);
  uint8_t running = 0;
  for (int i = 0; i < 39; ++i) running = crc[running ^ r[i]];
  r[39] = static_cast<uint8_t>(running ^ 0xFF);
  EXPECT_NE(r[39], 0x90);
  EXPECT_EQ(CheckResponseRule(r, 0x27, 39), 0);
}

}  // namespace
