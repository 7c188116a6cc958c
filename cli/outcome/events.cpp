/*
 * Copies a device's facts into the text form that records carry, and makes the label lines name it
 * by.
 */
#include "events.h"

Identity Identity::Of(const Device& d) {
  Identity id;
  id.path = d.path;
  id.vendorId = Hex4(d.vendorId);
  id.productId = Hex4(d.productId);
  id.serial = d.serial;
  id.productName = d.productName;
  id.location = d.location;
  return id;
}

std::string Identity::Label() const { return serial.empty() ? path : path + " [" + serial + "]"; }
