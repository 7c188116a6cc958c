// The commands that tell what the program is and what it serves: --help,
// --version, list and list --supported.
#include <atomic>

#include "app/firmware_image.h"
#include "commands.h"
#include "devices/family.h"
#include "interrupts.h"
#include "sha256.h"

Verdict HelpCommand(Renderer& forms) {
  forms.Help(UsageText());
  return OutputVerdict();
}

Verdict VersionCommand(Renderer& forms) {
  VersionFacts facts;
  facts.vendorId = devices::kFamilyVendorId;
  FirmwareImage firmware;
  // The size and hash are filled in only when an image is found; without one the version is still
  // shown and the command's verdict is the same.
  if (LocateEmbeddedImage(firmware)) {
    facts.firmware = true;
    facts.image.size = firmware.size;
    facts.image.sha256 = Sha256Hex(firmware.data, static_cast<size_t>(firmware.size));
  }
  forms.Version(facts);
  return OutputVerdict();
}

Verdict SupportedCommand(Renderer& forms) {
  ProductList list;
  list.vendorId = Hex4(devices::kFamilyVendorId);
  for (const devices::FamilyProduct& product : devices::kFamilyProducts) {
    list.products.push_back({Hex4(product.productId), product.name});
  }
  forms.Products(list);
  return OutputVerdict();
}

Verdict ListCommand(Renderer& forms) {
  Listing listing;
  // The inventory gets the interrupt flag itself, so it can stop partway; what it found by then is
  // still listed.
  listing.inventory = TakeInventory(&Interrupted());
  // Read once after the inventory, so that the listing shown and the verdict returned agree even
  // if an interrupt comes in between.
  listing.interrupted = Interrupted().load();
  forms.Listed(listing);
  if (listing.interrupted) return VerdictFor(Reason::kInterrupted, "Interrupted.");
  return OutputVerdict();
}
