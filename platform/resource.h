// The program's own resources: looked up by name and type (case ignored),
// sized, loaded and locked, as the program finds its embedded firmware. The
// bytes stay mapped for the life of the process; nothing is released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct ResourceInfo;
using ResourceHandle = const ResourceInfo*;  // null: not found

ResourceHandle FindResource(const char16_t* name, const char16_t* type);
uint32_t SizeofResource(ResourceHandle resource);
const void* LoadResource(ResourceHandle resource);  // null on failure
const void* LockResource(const void* loaded);       // the first byte; null on failure

// Resources linked into the program as byte arrays (platforms without a
// resource section). The build generates the table.
struct EmbeddedResource {
  const char16_t* name;
  const char16_t* type;
  const uint8_t* bytes;
  uint32_t size;
};
extern const EmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;

}  // namespace platform
