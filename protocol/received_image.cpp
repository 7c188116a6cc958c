/*
 * Decodes the big-endian fields of header and data reports, copies blocks into an image the caller
 * has already sized, and saves it to a file.
 */
#include "protocol/received_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/protocol_mq84.h"

ImageAnnouncement AnnouncementOf(const uint8_t* r) {
  ImageAnnouncement a;
  a.blocks = static_cast<uint32_t>(r[6] << 8 | r[7]);
  a.size = static_cast<uint32_t>(r[8] << 8 | r[9]);
  // 65,536 bytes do not fit the 16-bit size field; the block count tells.
  if (a.size == 0 && a.blocks == 2048) a.size = 65536;
  return a;
}

uint32_t BlockIndexOf(const uint8_t* r) { return static_cast<uint32_t>(r[1] << 8 | r[2]); }

void StoreBlock(std::vector<uint8_t>& image, const uint8_t* r) {
  const size_t offset = static_cast<size_t>(BlockIndexOf(r)) * CProtocolMQ84::kBlockSize;
  if (offset >= image.size()) return;
  // The return above keeps this subtraction from wrapping; in a 40-byte image, block 1 at offset
  // 32 copies 8 bytes.
  const size_t n = std::min<size_t>(CProtocolMQ84::kBlockSize, image.size() - offset);
  std::memcpy(image.data() + offset, r + 4, n);
}

bool WriteImageFile(const std::string& path, const std::vector<uint8_t>& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  // fclose comes first so that a short write still closes the file; buffered bytes may fail only
  // here.
  return std::fclose(file) == 0 && written;
}
