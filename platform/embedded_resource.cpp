// Resource look-up over the table of resources linked into the program.
#include <string_view>

#include "platform/resource.h"
#include "base/text.h"

namespace platform {

// A handle points at one of these inside the linked table, so nothing is copied or freed.
struct ResourceInfo {
  EmbeddedResource entry;
};

namespace {

const ResourceInfo* Table() {
  // The cast below steps through the table in units of ResourceInfo; a second field there would
  // shift every index, so the build stops instead.
  static_assert(sizeof(ResourceInfo) == sizeof(EmbeddedResource));
  return reinterpret_cast<const ResourceInfo*>(kEmbeddedResources);
}

}  // namespace

// Linear search: the first entry matching both name and type wins. No match gives a null handle,
// which SizeofResource turns into 0.
ResourceHandle FindResource(const char16_t* name, const char16_t* type) {
  if (name == nullptr || type == nullptr) return nullptr;
  for (size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& r = kEmbeddedResources[i];
    if (base::EqualsIgnoringAsciiCase(r.name, name) && base::EqualsIgnoringAsciiCase(r.type, type)) {
      return &Table()[i];
    }
  }
  return nullptr;
}

uint32_t SizeofResource(ResourceHandle resource) { return resource ? resource->entry.size : 0; }

const void* LoadResource(ResourceHandle resource) {
  return resource ? resource->entry.bytes : nullptr;
}

const void* LockResource(const void* loaded) { return loaded; }

}  // namespace platform
