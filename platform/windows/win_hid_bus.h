// The HID bus of a Windows machine: the HID device interfaces that SetupAPI
// lists, opened with CreateFileW for overlapped I/O.
//
// Path form: the device interface path that SetupAPI gives
// ("\\?\hid#vid_1209&pid_0023#...#{4d1e55b2-...}"), the name CreateFileW
// opens. Vendor and product ID come from HidD_GetAttributes on a handle opened
// with no access rights, which the system grants even for keyboards and mice
// that it keeps for itself.
//
// This header names no system type, so that the layers above can include it.
#pragma once

#include <memory>

#include "platform/hid_bus.h"

namespace platform::windows_hid {

class WinHidBus final : public HidBus {
 public:
  ListResult ListInterfaces(std::vector<std::u16string>& paths) override;
  bool QueryIds(const std::u16string& path, HidIds& ids) override;
  // Serial number and product name from HidD_GetSerialNumberString and
  // HidD_GetProductString on the same no-access handle as the IDs; the
  // location is the parent USB device's location path.
  bool QueryDevice(const std::u16string& path, HidIds& ids, HidIdentity& identity) override;
  std::shared_ptr<HidFile> Open(const std::u16string& path, Access access,
                                uint32_t* error) override;
  // A named mutex per interface path (device_mutex.h).
  std::unique_ptr<DeviceLock> Lock(const std::u16string& path, uint32_t* error) override;
};

// Wraps a HANDLE opened with FILE_FLAG_OVERLAPPED (a HID interface, or any
// other overlapped handle that carries one report per read and per write, such
// as a message-mode pipe) as a HidFile. Takes the handle over: it is closed
// when the file is destroyed, or at once when this fails (null, `error` set).
//
// A write that finds the previous one still pending waits for it up to
// `writeDrainMs`, then cancels it. A HID write is taken by the device within a
// few frames; one still pending after the default has a device that no
// longer listens.
inline constexpr uint32_t kDefaultWriteDrainMs = 1000;
std::shared_ptr<HidFile> MakeOverlappedFile(void* handle, uint32_t* error,
                                            uint32_t writeDrainMs = kDefaultWriteDrainMs);

}  // namespace platform::windows_hid
