#include "hid/hid.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "base/text.h"

CHid::CHid()
    : m_devicePath{},
      m_connected(0),
      m_rBufferSize(0),
      m_wBufferSize(0),
      m_errorText{},
      m_error(0),
      m_lastSystemError(0) {}

CHid::~CHid() {
  Close();
  m_rBuffer.reset();
  m_wBuffer.reset();
  m_rOverLap.hEvent.reset();
  m_wOverLap.hEvent.reset();
}

void CHid::SetError(const char16_t* text) {
  if (text == nullptr) return;
  base::CopyTruncated(m_errorText, kErrorCapacity, text);
  m_error = 1;
}

void CHid::ClearError() {
  m_error = 0;
  std::memset(m_errorText, 0, sizeof m_errorText);
}

std::u16string CHid::ErrorText() const {
  return std::u16string(m_errorText, base::BoundedLength(m_errorText, kErrorCapacity));
}

void CHid::Close() {
  DeviceHandle read;
  {
    std::lock_guard<std::mutex> lock(m_handleLock);
    read = std::move(m_hRead);
    m_hRead.reset();
    if (read) m_readGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  // Cancelling ends a read the reader may have under way on this handle; the
  // descriptor itself closes when the reader's reference goes too.
  if (read) read->Cancel();
  read.reset();
  if (m_hWrite) {
    m_hWrite->Cancel();
    m_hWrite.reset();
  }
  m_connected.store(0, std::memory_order_release);
  std::memset(m_devicePath, 0, sizeof m_devicePath);
}

DeviceHandle CHid::ReadHandle(uint32_t* generation) const {
  std::lock_guard<std::mutex> lock(m_handleLock);
  if (generation) *generation = m_readGeneration.load(std::memory_order_relaxed);
  return m_hRead;
}

int CHid::AllocateBuffers(uint32_t readLength, uint32_t writeLength) {
  ClearError();
  if (readLength == 0 || writeLength == 0) {
    SetError(hid_text::kBufferTooSmall);
    return 0;
  }
  // A failure keeps the system's reason beside the text, as a failed open
  // does: out of memory, or no descriptor left for an event.
  m_rBufferSize = readLength + 1;
  m_rBuffer.reset(new (std::nothrow) uint8_t[m_rBufferSize]());
  if (!m_rBuffer) {
    m_lastSystemError = platform::error::kNotEnoughMemory;
    return 0;
  }
  m_rOverLap.offset = m_rOverLap.offsetHigh = 0;
  m_rOverLap.hEvent = platform::Event::Create(platform::Event::Mode::kManualReset);
  if (!m_rOverLap.hEvent) {
    m_lastSystemError = platform::LastSystemError();
    SetError(hid_text::kReadEventFailed);
    return 0;
  }
  m_wBufferSize = writeLength + 1;
  m_wBuffer.reset(new (std::nothrow) uint8_t[m_wBufferSize]());
  if (!m_wBuffer) {
    m_lastSystemError = platform::error::kNotEnoughMemory;
    return 0;
  }
  m_wOverLap.offset = m_wOverLap.offsetHigh = 0;
  m_wOverLap.hEvent = platform::Event::Create(platform::Event::Mode::kManualReset);
  if (!m_wOverLap.hEvent) {
    m_lastSystemError = platform::LastSystemError();
    SetError(hid_text::kWriteEventFailed);
    return 0;
  }
  return 1;
}

std::u16string CHid::PluggingOf(platform::HidBus& bus, const std::u16string& path) {
  platform::HidIds ids;
  platform::HidIdentity identity;
  return bus.QueryDevice(path, ids, identity) ? identity.plugging : std::u16string();
}

int CHid::Connect(uint16_t vendorId, uint16_t productId, const char16_t* path) {
  ClearError();
  Close();
  // Connect works on its own copy: the caller's text may be our own member.
  const std::u16string wanted = path ? std::u16string(path) : std::u16string();
  if (wanted.empty()) return 0;

  const auto bus = platform::ActiveBusShared();
  std::vector<std::u16string> interfaces;
  bool matched = false;
  const auto listed = bus->ListInterfaces(interfaces);
  if (listed != platform::HidBus::ListResult::kFailed) {
    for (const std::u16string& candidate : interfaces) {
      // A path that does not fit the path member cannot be this channel's.
      if (candidate.size() >= static_cast<size_t>(kPathCapacity)) continue;
      std::memset(m_devicePath, 0, sizeof m_devicePath);
      base::CopyTruncated(m_devicePath, kPathCapacity, candidate);
      platform::HidIds ids;
      if (!bus->QueryIds(candidate, ids)) continue;
      if (ids.vendorId != vendorId || ids.productId != productId) continue;
      if (!base::EqualsIgnoringAsciiCase(wanted, candidate)) continue;
      // A reconnection opens the plugging the channel was connected to, or
      // nothing: a unit plugged in under the same path since (another one,
      // or this one come back with its download lost) holds no part of the
      // download under way.
      const std::u16string plugging = PluggingOf(*bus, candidate);
      if (!m_plugging.empty() && !plugging.empty() && plugging != m_plugging &&
          base::EqualsIgnoringAsciiCase(m_pluggingPath, wanted)) {
        continue;
      }

      matched = true;
      uint32_t error = 0;
      DeviceHandle read = bus->Open(candidate, platform::HidBus::Access::kRead, &error);
      if (!read) {
        m_lastSystemError = error;
        SetError(hid_text::kReadOpenFailed);
        break;
      }
      {
        std::lock_guard<std::mutex> lock(m_handleLock);
        m_hRead = std::move(read);
        m_readGeneration.fetch_add(1, std::memory_order_acq_rel);
      }
      m_hWrite = bus->Open(candidate, platform::HidBus::Access::kWrite, &error);
      if (!m_hWrite) {
        m_lastSystemError = error;
        SetError(hid_text::kWriteOpenFailed);
        Close();
        break;
      }
      m_lastSystemError = 0;
      m_pluggingPath = wanted;
      m_plugging = plugging;
      // Both handles are in place before the flag goes up and the reader is
      // woken to read from the new handle.
      m_connected.store(1, std::memory_order_release);
      if (m_rOverLap.hEvent) m_rOverLap.hEvent->Set();
      break;
    }
  }
  if (IsConnected()) return 1;
  if (!matched) {
    SetError(listed == platform::HidBus::ListResult::kOutOfMemory ? hid_text::kOutOfMemory
                                                                  : hid_text::kNotFound);
  }
  return 0;
}

int CHid::Write(const uint8_t* data, int length) {
  if (!IsConnected() || data == nullptr || !m_hWrite) return 0;
  // The buffer holds one report behind its ID; a longer one is refused.
  if (length < 0 || !m_wBuffer || static_cast<uint32_t>(length) > m_wBufferSize - 1) return 0;
  m_wBuffer[0] = 0x00;
  std::memcpy(m_wBuffer.get() + 1, data, static_cast<size_t>(length));
  if (m_wOverLap.hEvent) m_wOverLap.hEvent->Reset();
  const auto result =
      m_hWrite->Write(m_wBuffer.get(), static_cast<size_t>(length) + 1, m_wOverLap.hEvent.get());
  // Written, or queued to complete later: sent. A failed write is never
  // counted as sent, also when the system left its code at 0; the attempt
  // then fails and the request is resent.
  if (result.Sent()) return 1;
  const uint32_t code = result.code;
  ClearError();
  m_lastSystemError = code;
  if (code == platform::error::kInvalidFunction) {
    SetError(hid_text::kWriteUnsupported);
  } else {
    std::u16string text = hid_text::kSendFailedPrefix;
    for (char c : std::to_string(code)) text.push_back(static_cast<char16_t>(c));
    SetError(text.c_str());
  }
  return 0;
}
