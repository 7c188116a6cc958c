// Identity of the device family, fixed at build time.
#pragma once

#include <cstdint>

#ifndef TARNIX_VENDOR_ID
#error "TARNIX_VENDOR_ID is set by the build (CMake cache variable of the same name)"
#endif

namespace devices {

inline constexpr uint16_t kFamilyVendorId = TARNIX_VENDOR_ID;
inline constexpr uint16_t kSupportedProductIds[] = {0x0023, 0x0024, 0x0031};

}  // namespace devices
