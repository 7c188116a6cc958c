// The firmware image the program carries: resource "BIN_TEXT" of type "bin",
// a read-only byte span valid for the whole run of the program.
#pragma once

#include <cstdint>

#include "protocol/protocol_mq84.h"

struct FirmwareImage {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  // The build's embedded image is the repository's stand-in (stand_in.h).
  bool standIn = false;
};

// The largest image the device takes, and the block it is sent in.
inline constexpr int32_t kMaxImageSize = CProtocolMQ84::kMaxImageSize;
inline constexpr int kImageBlockSize = CProtocolMQ84::kBlockSize;

inline constexpr char16_t kFirmwareResourceName[] = u"BIN_TEXT";
inline constexpr char16_t kFirmwareResourceType[] = u"bin";

// Finds, sizes, loads and locks the resource. False when any step yields
// nothing (no resource, size 0, null); the image is then unavailable.
bool LocateEmbeddedImage(FirmwareImage& image);
