// The program's resources on Windows: the resource section of the program's
// own module, through the system's look-up. Names and types are compared
// without case by the system (the resource compiler stores them upper-case).
// A loaded resource of a module stays mapped while the module is, which for
// the program's own module is the life of the process.
#include <windows.h>
// <windows.h> maps FindResource onto its A or W variant; this layer's own
// function of that name must keep its name.
#undef FindResource

#include "platform/resource.h"

namespace platform {

// ResourceInfo is never defined here: the handle is the system's HRSRC, which
// is only ever passed back to the system.
namespace {

HMODULE OwnModule() { return GetModuleHandleW(nullptr); }

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

ResourceHandle FindResource(const char16_t* name, const char16_t* type) {
  if (name == nullptr || type == nullptr) return nullptr;
  HRSRC found = ::FindResourceW(OwnModule(), Wide(name), Wide(type));
  return reinterpret_cast<ResourceHandle>(found);
}

uint32_t SizeofResource(ResourceHandle resource) {
  if (resource == nullptr) return 0;
  return ::SizeofResource(OwnModule(),
                          reinterpret_cast<HRSRC>(const_cast<ResourceInfo*>(resource)));
}

const void* LoadResource(ResourceHandle resource) {
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded =
      ::LoadResource(OwnModule(), reinterpret_cast<HRSRC>(const_cast<ResourceInfo*>(resource)));
  return loaded;
}

const void* LockResource(const void* loaded) {
  if (loaded == nullptr) return nullptr;
  return ::LockResource(const_cast<void*>(loaded));
}

}  // namespace platform
