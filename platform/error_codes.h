// One vocabulary of system error codes for every back end: the Windows codes,
// which the channel's error texts carry. Other back ends map their own errors
// onto the nearest of these.
#pragma once

#include <cstdint>

namespace platform::error {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;  // the device does not take writes
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBusy = 170;  // another holder has the device's lock
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoPending = 997;  // a write under way: counts as written
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kDeviceNotConnected = 1167;
inline constexpr uint32_t kTimeout = 1460;

}  // namespace platform::error
