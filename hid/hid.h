// CHid: the channel to one HID interface, found among the present interfaces
// by vendor ID, product ID and path, with one handle for reading and one for
// writing. It writes one output report at a time behind report ID 0, owns the
// read buffer and read completion record that the protocol's reader thread
// uses, and keeps the text of its last failure.
//
// Threads: the owner's thread allocates and connects; the worker thread writes
// and may reconnect; the reader thread reads through ReadHandle(). The read
// handle is the one member that changes under a running reader: it is swapped
// under m_handleLock (its generation counts the swaps), and the reader holds
// its own reference while it reads, so a handle that Connect or Close gives up
// is cancelled (which ends that read) and released only when the reader lets
// go of it. A read never touches a closed descriptor or one whose number the
// system has handed on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/event.h"
#include "platform/hid_bus.h"

// The completion record of reads or of writes. HID reads and writes use no
// file position, so the offsets stay 0 for the channel's whole life.
struct OverlappedRecord {
  uint32_t offset = 0;
  uint32_t offsetHigh = 0;
  std::unique_ptr<platform::Event> hEvent;  // manual-reset; null until allocated
};

using DeviceHandle = std::shared_ptr<platform::HidFile>;  // null: closed

class CHid {
 public:
  static constexpr int kPathCapacity = 260;
  static constexpr int kErrorCapacity = 128;

  CHid();
  virtual ~CHid();
  CHid(const CHid&) = delete;
  CHid& operator=(const CHid&) = delete;

  // Makes the buffers (report length + 1 for the report ID) and the two
  // manual-reset events. 1 done, 0 failed.
  int AllocateBuffers(uint32_t readLength, uint32_t writeLength);
  // Closes, then walks the present interfaces for the one with these IDs and
  // this path (letters A-Z compared without case) and opens it. 1 connected.
  // Connected to this path before, it opens only the same plugging of the
  // device (platform::HidIdentity) where the system tells pluggings apart.
  int Connect(uint16_t vendorId, uint16_t productId, const char16_t* path);
  // Writes `length` bytes behind report ID 0. 1 written or queued, 0 failed.
  int Write(const uint8_t* data, int length);
  // Closes the read handle, then the write handle; forgets the path.
  void Close();
  void SetError(const char16_t* text);
  void ClearError();

  // The reader's share of the read handle: null while closed. `generation`
  // receives the handle's generation, which changes whenever the handle is
  // replaced or closed; the reader keeps its share while it stays the same.
  DeviceHandle ReadHandle(uint32_t* generation = nullptr) const;
  uint32_t ReadGeneration() const { return m_readGeneration.load(std::memory_order_acquire); }
  bool IsConnected() const { return m_connected.load(std::memory_order_acquire) != 0; }
  std::u16string ErrorText() const;

  OverlappedRecord m_rOverLap;
  OverlappedRecord m_wOverLap;
  DeviceHandle m_hWrite;  // used by the owner's and the worker's thread only
  DeviceHandle m_hRead;   // swapped under m_handleLock; the reader uses ReadHandle()
  char16_t m_devicePath[kPathCapacity];
  std::atomic<int> m_connected;
  std::unique_ptr<uint8_t[]> m_rBuffer;
  uint32_t m_rBufferSize;
  std::unique_ptr<uint8_t[]> m_wBuffer;
  uint32_t m_wBufferSize;
  char16_t m_errorText[kErrorCapacity];
  int m_error;
  // The system's code for the last failed open or write (0 when none), kept
  // beside the text so that a front end can tell "no permission" from "gone".
  uint32_t m_lastSystemError;

 private:
  static std::u16string PluggingOf(platform::HidBus& bus, const std::u16string& path);

  mutable std::mutex m_handleLock;
  std::atomic<uint32_t> m_readGeneration{0};
  // The plugging last connected to, and its path: the owner's and the
  // worker's thread only, as Connect.
  std::u16string m_plugging;
  std::u16string m_pluggingPath;
};

// The channel's error texts.
namespace hid_text {
inline constexpr char16_t kBufferTooSmall[] = u"Buffer size for read or write is too small.";
inline constexpr char16_t kReadEventFailed[] = u"CreateEvent m_rOverLap failed.";
inline constexpr char16_t kWriteEventFailed[] = u"CreateEvent m_wOverLap failed.";
inline constexpr char16_t kNotFound[] = u"未找到设备";
inline constexpr char16_t kOutOfMemory[] = u"内存不足";
inline constexpr char16_t kReadOpenFailed[] = u"读访问打开设备失败";
inline constexpr char16_t kWriteOpenFailed[] = u"写访问打开设备失败";
inline constexpr char16_t kWriteUnsupported[] = u"该设备不支持WriteFile函数";
inline constexpr char16_t kSendFailedPrefix[] = u"发送失败，错误代码：";
}  // namespace hid_text
