// The HID bus of a Linux machine: the hidraw class in sysfs and its /dev nodes.
//
// Path form: "/dev/hidrawN", the node that the channel opens. Its vendor and
// product ID come from /sys/class/hidraw/hidrawN/device/uevent, read without
// opening the node. The kernel gives a device that is unplugged and plugged in
// again its old number only when every descriptor of the old node has been
// closed, and a new one otherwise; so a reconnection to the same path finds the
// device again after a short drop-out, while a device that comes back under
// another number is a new device to discovery.
#pragma once

#include <string>

#include "platform/hid_bus.h"
#include "platform/linux/errno_code.h"
#include "platform/linux/uevent.h"

namespace platform::linux_hid {

class HidrawBus final : public HidBus {
 public:
  // The roots are parameters so that tests can point them at fixture trees.
  explicit HidrawBus(std::string sysClassRoot = "/sys/class/hidraw", std::string devRoot = "/dev");

  ListResult ListInterfaces(std::vector<std::u16string>& paths) override;
  bool QueryIds(const std::u16string& path, HidIds& ids) override;
  // Serial number, product name and location come from the same uevent
  // file as the IDs (HID_UNIQ, HID_NAME, HID_PHYS): no extra open.
  bool QueryDevice(const std::u16string& path, HidIds& ids, HidIdentity& identity) override;
  std::shared_ptr<HidFile> Open(const std::u16string& path, Access access,
                                uint32_t* error) override;
  // flock() on a descriptor of the node's own (node_lock.h).
  std::unique_ptr<DeviceLock> Lock(const std::u16string& path, uint32_t* error) override;

 private:
  bool ReadUevent(const std::u16string& path, UeventIds& parsed) const;

  std::string sysClassRoot_;
  std::string devRoot_;
};

using platform::ErrorFromErrno;

}  // namespace platform::linux_hid
