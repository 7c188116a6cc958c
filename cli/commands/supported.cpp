/*
 * Prints the family's products one to a line, as a JSON object or as the two ids and the name,
 * from the catalogue alone.
 */
#include "supported.h"

#include "app/device_inventory.h"
#include "app/exit_status.h"
#include "devices/family.h"
#include "json_writer.h"
#include "output.h"

int SupportedCommand(const Arguments& args) {
  for (const devices::FamilyProduct& product : devices::kFamilyProducts) {
    const std::string vendor = Hex4(devices::kFamilyVendorId);
    const std::string id = Hex4(product.productId);
    if (args.json) {
      JsonLine line("product");
      line.Add("vendor_id", vendor).Add("product_id", id).Add("product_name", product.name);
      out::OutputLine(line.Text());
    } else {
      out::OutputLine(vendor + ":" + id + "  " + product.name);
    }
  }
  // Asked once, after the last line, so a failed write does not cut the loop short.
  return out::OutputFailed() ? exit_status::kOutputFailed : exit_status::kComplete;
}
