/*
 * Copies the three device options unchanged into the filter that Matching takes.
 */
#include "identity.h"

DeviceFilter FilterOf(const Arguments& args) {
  DeviceFilter filter;
  filter.device = args.device;
  filter.serial = args.serial;
  filter.port = args.port;
  return filter;
}
