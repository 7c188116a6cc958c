#include "platform/windows/win_hid_bus.h"

#include <windows.h>
#include <setupapi.h>

// The HID library's header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/error_codes.h"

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

bool WinHidBus::QueryIds(const std::u16string& path, HidIds& ids) {
  HANDLE h = CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.Size = sizeof attributes;
  const BOOLEAN ok = HidD_GetAttributes(h, &attributes);
  CloseHandle(h);
  if (!ok) return false;
  ids.vendorId = attributes.VendorID;
  ids.productId = attributes.ProductID;
  return true;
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

}  // namespace platform::windows_hid
