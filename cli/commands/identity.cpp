#include "identity.h"

#include "json_writer.h"

DeviceFilter FilterOf(const Arguments& args) {
  DeviceFilter filter;
  filter.device = args.device;
  filter.serial = args.serial;
  filter.port = args.port;
  return filter;
}

void AddIdentity(JsonLine& line, const Device& d) {
  line.Add("path", d.path)
      .Add("vendor_id", Hex4(d.vendorId))
      .Add("product_id", Hex4(d.productId))
      .Add("serial", d.serial)
      .Add("product_name", d.productName)
      .Add("location", d.location);
}
