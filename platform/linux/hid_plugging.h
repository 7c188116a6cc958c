// One plugging of a HID device on Linux. Each time the kernel adds a HID
// device (a USB device plugged in, a uhid device created) it names it
// "BUS:VENDOR:PRODUCT.NNNN", NNNN counting every HID device added since the
// kernel started, and the hidraw node's class folder links to it as
// "device". That name never comes twice in one boot, also for the same unit
// in the same port, while the node's number ("hidraw3") is given again as soon
// as it is free. With the boot's ID in front it is never given twice at all.
#pragma once

#include <string>

namespace platform::linux_hid {

// "BOOT-ID/0003:1209:0023.000A" for the node `nodeName` ("hidraw3") under
// `sysClassRoot`; empty when its "device" link names no HID device.
std::u16string PluggingOfNode(const std::string& sysClassRoot, const std::string& nodeName,
                              const std::string& bootId);

// This boot's ID (/proc/sys/kernel/random/boot_id), read once; empty when
// the system does not give it.
const std::string& BootId();

}  // namespace platform::linux_hid
