#include "platform/windows/win_hid_bus.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

// The HID library's header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <cwctype>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/windows/device_mutex.h"

namespace platform::windows_hid {
namespace {

// Runs one allocating step of the interface walk; false when memory ran out.
// The walk's callers take no exceptions: the one an allocation throws ends
// here, and the walk ends with what it found.
template <typename Step>
bool Allocate(Step step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// One open overlapped handle. A read is one ReadFile into the caller's buffer
// and a wait on three events: this file's cancel event, the read's completion
// event and the caller's wake event (the lowest index wins when several are
// set). A read that is woken or cancelled is cancelled in the system too, and
// Read returns only when the system is done with it, so the caller's buffer is
// never written after Read returns. A write copies the report into this
// file's own buffer first, because its completion may come later: the next
// write waits for (or cancels) it before it reuses that buffer.
class OverlappedFile final : public HidFile {
 public:
  OverlappedFile(HANDLE handle, HANDLE cancel, HANDLE readDone, HANDLE ownWriteDone,
                 DWORD writeDrainMs)
      : handle_(handle),
        cancel_(cancel),
        readDone_(readDone),
        ownWriteDone_(ownWriteDone),
        writeDrainMs_(writeDrainMs) {}

  ~OverlappedFile() override {
    // No read can be under way: a reader holds its own reference for the
    // length of a read. A write may be.
    {
      std::lock_guard<std::mutex> lock(writeLock_);
      if (writePending_) {
        CancelIoEx(handle_, &writeOv_);
        DWORD ignored = 0;
        GetOverlappedResult(handle_, &writeOv_, &ignored, TRUE);
        writePending_ = false;
      }
    }
    CloseHandle(handle_);
    CloseHandle(cancel_);
    CloseHandle(readDone_);
    CloseHandle(ownWriteDone_);
  }

  WriteResult Write(const uint8_t* data, size_t length, Event* completion) override {
    if (data == nullptr || length == 0 || length > MAXDWORD) {
      return WriteResult::Failed(error::kInvalidParameter);
    }
    std::lock_guard<std::mutex> lock(writeLock_);
    FinishPreviousWrite();
    writeBuffer_.assign(data, data + length);
    std::memset(&writeOv_, 0, sizeof writeOv_);
    writeOv_.hEvent =
        completion != nullptr ? reinterpret_cast<HANDLE>(completion->native()) : ownWriteDone_;
    ResetEvent(writeOv_.hEvent);
    DWORD written = 0;
    if (WriteFile(handle_, writeBuffer_.data(), static_cast<DWORD>(length), &written, &writeOv_)) {
      return WriteResult::Written();
    }
    const DWORD code = GetLastError();
    if (code == ERROR_IO_PENDING) {
      writePending_ = true;
      return WriteResult::Queued();
    }
    return WriteResult::Failed(code);
  }

  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred, Event& wake) override {
    *transferred = 0;
    if (buffer == nullptr || capacity < 2 || capacity > MAXDWORD) return ReadStatus::kFailed;
    if (WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) return ReadStatus::kFailed;

    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = readDone_;
    ResetEvent(readDone_);
    DWORD got = 0;
    if (ReadFile(handle_, buffer, static_cast<DWORD>(capacity), &got, &ov)) {
      return Completed(got, transferred);
    }
    DWORD code = GetLastError();
    if (code == ERROR_MORE_DATA) return Completed(static_cast<DWORD>(capacity), transferred);
    if (code != ERROR_IO_PENDING) return ReadStatus::kFailed;

    HANDLE waits[3] = {cancel_, readDone_, reinterpret_cast<HANDLE>(wake.native())};
    const DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      if (GetOverlappedResult(handle_, &ov, &got, FALSE)) return Completed(got, transferred);
      code = GetLastError();
      if (code == ERROR_MORE_DATA) return Completed(static_cast<DWORD>(capacity), transferred);
      return ReadStatus::kFailed;  // ERROR_DEVICE_NOT_CONNECTED, ERROR_BROKEN_PIPE, ...
    }

    // Woken, cancelled or the wait failed: end the read in the system and wait
    // until it is over before the buffer goes back to the caller.
    CancelIoEx(handle_, &ov);
    if (GetOverlappedResult(handle_, &ov, &got, TRUE)) {
      // The report came in before the cancel took: it is the caller's.
      return Completed(got, transferred);
    }
    if (GetLastError() == ERROR_MORE_DATA) {
      return Completed(static_cast<DWORD>(capacity), transferred);
    }
    return r == WAIT_OBJECT_0 + 2 ? ReadStatus::kWoken : ReadStatus::kFailed;
  }

  void Cancel() override { SetEvent(cancel_); }

 private:
  static ReadStatus Completed(DWORD got, size_t* transferred) {
    if (got == 0) return ReadStatus::kFailed;
    *transferred = got;
    return ReadStatus::kCompleted;
  }

  // writeLock_ held. After this no write uses writeBuffer_ or writeOv_.
  void FinishPreviousWrite() {
    if (!writePending_) return;
    writePending_ = false;
    // The event may have been reset by the caller since it was set; a write
    // that is over is seen by its status, not by its event.
    if (!HasOverlappedIoCompleted(&writeOv_) &&
        WaitForSingleObject(writeOv_.hEvent, writeDrainMs_) != WAIT_OBJECT_0 &&
        !HasOverlappedIoCompleted(&writeOv_)) {
      CancelIoEx(handle_, &writeOv_);
    }
    DWORD ignored = 0;
    GetOverlappedResult(handle_, &writeOv_, &ignored, TRUE);
  }

  const HANDLE handle_;
  const HANDLE cancel_;        // manual-reset: once set, every read fails
  const HANDLE readDone_;      // manual-reset: the read's completion
  const HANDLE ownWriteDone_;  // manual-reset: writes whose caller gives no event
  const DWORD writeDrainMs_;
  std::mutex writeLock_;
  bool writePending_ = false;
  OVERLAPPED writeOv_{};
  std::vector<uint8_t> writeBuffer_;
};

HANDLE ManualResetEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

std::shared_ptr<HidFile> MakeOverlappedFile(void* handle, uint32_t* error, uint32_t writeDrainMs) {
  HANDLE h = static_cast<HANDLE>(handle);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    if (error) *error = error::kInvalidHandle;
    return nullptr;
  }
  HANDLE events[3] = {ManualResetEvent(), ManualResetEvent(), ManualResetEvent()};
  if (events[0] == nullptr || events[1] == nullptr || events[2] == nullptr) {
    const DWORD code = GetLastError();
    for (HANDLE e : events) {
      if (e != nullptr) CloseHandle(e);
    }
    CloseHandle(h);
    if (error) *error = code == 0 ? error::kNotEnoughMemory : code;
    return nullptr;
  }
  if (error) *error = error::kSuccess;
  return std::make_shared<OverlappedFile>(h, events[0], events[1], events[2], writeDrainMs);
}

HidBus::ListResult WinHidBus::ListInterfaces(std::vector<std::u16string>& paths) {
  paths.clear();
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set =
      SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return ListResult::kFailed;

  ListResult result = ListResult::kListed;
  std::vector<uint8_t> storage;
  for (DWORD index = 0; result == ListResult::kListed; ++index) {
    SP_DEVICE_INTERFACE_DATA iface;
    std::memset(&iface, 0, sizeof iface);
    iface.cbSize = sizeof iface;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &iface)) break;

    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    if (!Allocate([&] { storage.assign(required, 0); })) {
      result = ListResult::kOutOfMemory;
      break;
    }
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // The size of the fixed part, not of the buffer: the call checks it.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr)) {
      continue;
    }
    const auto* path = reinterpret_cast<const char16_t*>(detail->DevicePath);
    if (!Allocate([&] { paths.emplace_back(path); })) result = ListResult::kOutOfMemory;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

namespace {

// The device instance identifier behind an interface path:
// "\\?\hid#vid_1209&pid_0023&mi_01#7&1a2b&0&0000#{guid}" names
// "HID\VID_1209&PID_0023&MI_01\7&1A2B&0&0000".
std::wstring InstanceIdOfPath(const std::u16string& path) {
  std::wstring p(path.begin(), path.end());
  if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) p.erase(0, 4);
  const size_t guid = p.rfind(L"#{");
  if (guid != std::wstring::npos) p.erase(guid);
  for (auto& c : p) c = c == L'#' ? L'\\' : static_cast<wchar_t>(std::towupper(c));
  return p;
}

std::wstring DeviceIdOf(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return id;
}

// A text property of a device node; the first string of a list.
std::wstring NodeText(DEVINST node, ULONG property) {
  wchar_t buffer[512] = {};
  ULONG bytes = sizeof buffer - sizeof(wchar_t);
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer, &bytes, 0) != CR_SUCCESS) {
    return {};
  }
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  return std::wstring(buffer);  // stops at the first terminator
}

// Where the physical device behind an interface sits: the location path of
// the first USB device above the HID node that is not one interface of a
// composite device (its instance identifier holds no "&MI_"), then
// "/inputN" with the interface number of the path. The interfaces of one
// device share all but that last part.
std::u16string LocationOf(const std::u16string& path) {
  DEVINST node = 0;
  std::wstring id = InstanceIdOfPath(path);
  if (CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return {};
  DEVINST device = 0;
  DEVINST walk = node;
  for (int depth = 0; depth < 8; ++depth) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, walk, 0) != CR_SUCCESS) break;
    walk = parent;
    const std::wstring parentId = DeviceIdOf(walk);
    if (parentId.rfind(L"USB\\", 0) == 0 && parentId.find(L"&MI_") == std::wstring::npos) {
      device = walk;
      break;
    }
  }
  if (device == 0 && CM_Get_Parent(&device, node, 0) != CR_SUCCESS) return {};
  std::wstring location = NodeText(device, CM_DRP_LOCATION_PATHS);
  if (location.empty()) location = NodeText(device, CM_DRP_LOCATION_INFORMATION);
  if (location.empty()) location = DeviceIdOf(device);
  if (location.empty()) return {};
  int interfaceNumber = 0;
  const size_t mi = id.find(L"&MI_");
  if (mi != std::wstring::npos)
    interfaceNumber = static_cast<int>(wcstol(id.c_str() + mi + 4, nullptr, 16));
  location += L"/input" + std::to_wstring(interfaceNumber);
  return std::u16string(location.begin(), location.end());
}

// A HID string of the device (at most 126 characters by USB); empty when
// the device has none.
std::u16string HidString(HANDLE h, BOOLEAN(__stdcall* get)(HANDLE, PVOID, ULONG)) {
  wchar_t buffer[128] = {};
  if (!get(h, buffer, sizeof buffer - sizeof(wchar_t))) return {};
  std::u16string text;
  for (const wchar_t* c = buffer; *c != 0; ++c) {
    // Control characters are dropped: a string is shown on terminals.
    if (*c >= 0x20 && *c != 0x7F) text.push_back(static_cast<char16_t>(*c));
  }
  return text;
}

// Opens `path` for attribute queries only (no access rights), reads its IDs
// and, when `identity` is given, its serial number and product name; the
// handle is closed again.
bool QueryAttributes(const std::u16string& path, HidIds& ids, HidIdentity* identity) {
  HANDLE h = CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.Size = sizeof attributes;
  const BOOLEAN ok = HidD_GetAttributes(h, &attributes);
  if (ok && identity != nullptr) {
    identity->serial = HidString(h, HidD_GetSerialNumberString);
    identity->productName = HidString(h, HidD_GetProductString);
  }
  CloseHandle(h);
  if (!ok) return false;
  ids.vendorId = attributes.VendorID;
  ids.productId = attributes.ProductID;
  return true;
}

}  // namespace

bool WinHidBus::QueryDevice(const std::u16string& path, HidIds& ids, HidIdentity& identity) {
  identity = HidIdentity{};
  if (!QueryAttributes(path, ids, &identity)) return false;
  identity.location = LocationOf(path);
  return true;
}

bool WinHidBus::QueryIds(const std::u16string& path, HidIds& ids) {
  return QueryAttributes(path, ids, nullptr);
}

std::shared_ptr<HidFile> WinHidBus::Open(const std::u16string& path, Access access,
                                         uint32_t* error) {
  const DWORD rights = access == Access::kRead ? GENERIC_READ : GENERIC_WRITE;
  HANDLE h = CreateFileW(Wide(path), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (error) *error = code == 0 ? error::kGenFailure : code;
    return nullptr;
  }
  return MakeOverlappedFile(h, error);
}

std::unique_ptr<DeviceLock> WinHidBus::Lock(const std::u16string& path, uint32_t* error) {
  return LockDevicePath(path, error);
}

}  // namespace platform::windows_hid
