/*
 * Checks the firmware image that LocateEmbeddedImage finds in the program. One test compares it
 * byte for byte with the file the build was configured with and tries the resource lookups with
 * wrong or null arguments. The other looks inside the image at its leading words, checksum table
 * and tail, and skips itself when the size is not the one it knows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/firmware_image.h"
#include "platform/resource.h"
#include "protocol/report.h"

namespace {

// Joins single bytes, lowest first, so neither alignment nor the host's byte order matters: 00 00
// 00 20 gives 0x20000000.
uint32_t Word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST(FirmwareImage, TheEmbeddedResourceIsTheConfiguredFile) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  std::ifstream file(TARNIX_FIRMWARE_PATH, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  // Must stop the test on a mismatch, since memcmp below reads bytes.size() bytes from both sides.
  ASSERT_EQ(static_cast<size_t>(image.size), bytes.size());
  EXPECT_EQ(0, std::memcmp(image.data, bytes.data(), bytes.size()));

  // Name and type are matched without case; anything else is not there.
  EXPECT_NE(platform::FindResource(u"bin_text", u"BIN"), nullptr);
  EXPECT_EQ(platform::FindResource(u"BIN_TEXT", u"rcdata"), nullptr);
  EXPECT_EQ(platform::SizeofResource(nullptr), 0u);
  EXPECT_EQ(platform::LoadResource(nullptr), nullptr);
}

TEST(FirmwareImage, TheStandInHasTheShapeOfACortexMImage) {
  FirmwareImage image;
  ASSERT_TRUE(LocateEmbeddedImage(image));
  if (image.size != 20840) GTEST_SKIP() << "a build with another firmware file";
  // 651 * 32 = 20832, which leaves 8 bytes of the 20840 for a short last block.
  EXPECT_EQ(image.size / 32, 651);
  EXPECT_EQ(image.size % 32, 8);
  const uint32_t sp = Word(image.data);
  EXPECT_GE(sp, 0x20000000u);
  EXPECT_LT(sp, 0x20100000u);
  for (int i = 1; i < 16; ++i) {
    const uint32_t w = Word(image.data + 4 * i);
    if (i == 7 || i == 8 || i == 9 || i == 10 || i == 13) {
      EXPECT_EQ(w, 0u) << "reserved word " << i;
    } else {
      EXPECT_EQ(w & 1u, 1u) << "handler " << i << " is a Thumb address";
      EXPECT_LT(w, static_cast<uint32_t>(image.size));
    }
  }
  const uint8_t* end = image.data + image.size;
  // std::search returns end when the table is not found.
  EXPECT_NE(std::search(image.data, end, ChecksumTable, ChecksumTable + 256), end);
  EXPECT_EQ(end[-1] | end[-2] | end[-3], 0);
}

}  // namespace
