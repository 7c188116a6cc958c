// The record that describes one supported or found device: a plain,
// fixed-size record with no pointers, copied by value as a whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

enum ProtocolKind : uint16_t {
  kProtocolNone = 0,
  kProtocolMQ84 = 11,  // served by CProtocolMQ84
};

struct DeviceDescriptor {
  static constexpr int kNameCapacity = 64;
  static constexpr int kPathCapacity = 260;
  static constexpr int kInstanceIdCapacity = 32;
  static constexpr int kExtraSize = 256;

  char16_t name[kNameCapacity];  // display name; empty in the catalogue, read by nobody
  uint16_t vendorId;
  uint16_t productId;
  uint16_t protocolKind;  // a ProtocolKind
  char16_t devicePath[kPathCapacity];
  char16_t instanceId[kInstanceIdCapacity];
  uint8_t extra[kExtraSize];  // opaque, carried along by every copy

  // A new record: all zero but `extra`, which is all 0xFF.
  DeviceDescriptor() { MakeNew(); }

  void MakeNew() {
    Zero();
    std::memset(extra, 0xFF, sizeof extra);
  }
  void Zero() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};

static_assert(std::is_trivially_copyable_v<DeviceDescriptor>);
