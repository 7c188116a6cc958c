// The device side of a download, as far as the image goes: what a header
// report announces and where a data report's block belongs. For the devices
// that live in this program, which reassemble the image they are sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageAnnouncement {
  uint32_t blocks = 0;
  uint32_t size = 0;  // bytes
};

// What header report `report` (40 bytes) announces.
ImageAnnouncement AnnouncementOf(const uint8_t* report);

// The block index data report `report` carries.
uint32_t BlockIndexOf(const uint8_t* report);

// Puts data report `report`'s block into `image` at its place; what lies
// beyond the image's size is left out.
void StoreBlock(std::vector<uint8_t>& image, const uint8_t* report);

// Writes `image` to the file at `path`; false when it cannot be written.
bool WriteImageFile(const std::string& path, const std::vector<uint8_t>& image);
