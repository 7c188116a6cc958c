/*
 * Asks the platform to find, size, load and lock the embedded resource in turn, and fills the
 * image only after all of these succeed, so a failure leaves the caller's fields as they were.
 */
#include "app/firmware_image.h"

#include "app/stand_in.h"
#include "platform/resource.h"

bool LocateEmbeddedImage(FirmwareImage& image) {
  const platform::ResourceHandle resource =
      platform::FindResource(kFirmwareResourceName, kFirmwareResourceType);
  if (resource == nullptr) return false;
  const uint32_t size = platform::SizeofResource(resource);
  if (size == 0) return false;
  const void* loaded = platform::LoadResource(resource);
  if (loaded == nullptr) return false;
  const void* locked = platform::LockResource(loaded);
  if (locked == nullptr) return false;
  image.data = static_cast<const uint8_t*>(locked);
  image.size = static_cast<int32_t>(size);
  image.standIn = kBuiltInIsStandIn;
  return true;
}
