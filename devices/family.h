// Identity of the device family, fixed at build time.
#pragma once

#include <cstdint>

#ifndef TARNIX_VENDOR_ID
#error "TARNIX_VENDOR_ID is set by the build (CMake cache variable of the same name)"
#endif

namespace devices {

inline constexpr uint16_t kFamilyVendorId = TARNIX_VENDOR_ID;
// The family's products: the catalogue is made from this table, and
// `list --supported` prints it.
struct FamilyProduct {
  uint16_t productId;
  const char* name;
};
inline constexpr FamilyProduct kFamilyProducts[] = {
    {0x0023, "Tarnix device 0023"},
    {0x0024, "Tarnix device 0024"},
    {0x0031, "Tarnix device 0031"},
};

}  // namespace devices
