// A plain host, to hold the tool against: the download exactly as the
// protocol's description has it and nothing more. One request at a time;
// its answer is any report with the request's command + 1 that comes while
// it waits (byte 0 alone; byte 3 = 0xFF and the checksum make it an
// acknowledgement); 5 attempts of 100 ms each; one reopening of the channel
// when a failed write leaves one attempt; a reader thread that hands the
// awaited report over and drops every other. A late answer that comes after
// its attempt timed out is still there for the next attempt, and one that
// comes while no request waits is dropped.
//
// It knows nothing of echoes, counting or strays. Where it completes with
// the exact image and the device answered every request in step, the tool
// must complete too; where strays were involved it may complete by luck, or
// with a wrong image.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hid_bus.h"

// Downloads `image` to the device at `path` on `bus`; true when the header
// and every block were acknowledged.
bool ReferenceDownload(platform::HidBus& bus, const std::u16string& path, const uint8_t* image,
                       int32_t size);
