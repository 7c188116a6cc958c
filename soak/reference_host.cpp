/*
 * Downloads an image the plain way: a header request, then one request per 32-byte block, each
 * acknowledged before the next is built. ReferenceDownload fills the requests and Host::Transact
 * carries each through its attempts, while a reader thread copies the awaited report into a shared
 * buffer. The mutex guards that buffer, the signal and the awaited command. Open must succeed
 * before the first Transact.
 */
#include "reference_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"
#include "protocol/report.h"

namespace {

constexpr int kAttempts = 5;
constexpr auto kWait = std::chrono::milliseconds(100);

class Host {
 public:
  Host(platform::HidBus& bus, std::u16string path) : bus_(bus), path_(std::move(path)) {}
  // The event is manual-reset, so it stays set and also ends a Read that the thread enters just
  // after testing stopping_. The join comes before the members go, since the thread uses them.
  ~Host() {
    stopping_ = true;
    if (wake_) wake_->Set();
    if (reader_.joinable()) reader_.join();
  }

  bool Open() {
    uint32_t error = 0;
    read_ = bus_.Open(path_, platform::HidBus::Access::kRead, &error);
    write_ = bus_.Open(path_, platform::HidBus::Access::kWrite, &error);
    wake_ = platform::Event::Create(platform::Event::Mode::kManualReset);
    if (!read_ || !write_ || !wake_) return false;
    // Started last, because the thread uses read_ and wake_ without checking them.
    reader_ = std::thread([this] { Read(); });
    return true;
  }

  // One request: write, wait for the awaited command, check, resend.
  bool Transact(const uint8_t* request) {
    const uint8_t expected = static_cast<uint8_t>(request[0] + 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::memset(response_, 0, sizeof response_);
      signalled_ = false;
      // Set before the write, or an answer arriving at once would be dropped by Read.
      awaited_ = expected;
    }
    bool accepted = false;
    for (int remaining = kAttempts; remaining > 0 && !accepted;) {
      uint8_t out[1 + kReportLength] = {0};
      // Byte 0 stays 0 as the report id; the request follows it, which is why Read finds the
      // command at buffer[1].
      std::memcpy(out + 1, request, kReportLength);
      const bool sent = write_ && write_->Write(out, sizeof out, nullptr).Sent();
      --remaining;
      if (!sent) {
        // True only when the fourth write fails, so the fifth attempt gets the new channel. Failed
        // writes skip the wait.
        if (remaining == 1) {
          uint32_t error = 0;
          write_ = bus_.Open(path_, platform::HidBus::Access::kWrite, &error);
        }
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      // The signal stays set across attempts, as an auto-reset event that no
      // attempt reset: a late answer ends the next attempt's wait at once.
      if (cv_.wait_for(lock, kWait, [&] { return signalled_; })) {
        signalled_ = false;
        // An answer that fails the check uses up its attempt, and the loop resends without waiting
        // out the rest of the 100 ms.
        accepted = CheckResponseRule(response_, expected, kReportLength - 1) == 1;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    awaited_ = -1;
    return accepted;
  }

 private:
  void Read() {
    uint8_t buffer[1 + kReportLength];
    while (!stopping_) {
      size_t n = 0;
      const auto status = read_->Read(buffer, sizeof buffer, &n, *wake_);
      if (status != platform::HidFile::ReadStatus::kCompleted || n < 2) {
        // Any status but a completed read ends the thread; a completed one too short to hold a
        // command is skipped.
        if (status != platform::HidFile::ReadStatus::kCompleted) return;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (awaited_ >= 0 && buffer[1] == awaited_) {
        std::memcpy(response_, buffer + 1, kReportLength);
        signalled_ = true;
        cv_.notify_one();
      }
    }
  }

  platform::HidBus& bus_;
  const std::u16string path_;
  std::shared_ptr<platform::HidFile> read_;
  std::shared_ptr<platform::HidFile> write_;
  std::unique_ptr<platform::Event> wake_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  uint8_t response_[kReportLength] = {};
  bool signalled_ = false;
  int awaited_ = -1;
};

}  // namespace

bool ReferenceDownload(platform::HidBus& bus, const std::u16string& path, const uint8_t* image,
                       int32_t size) {
  if (image == nullptr || size <= 0 || size > 65536) return false;
  Host host(bus, path);
  if (!host.Open()) return false;
  // Rounds up: 1000 bytes give 1031 / 32 = 32 blocks, sent high byte first as 0, 32, with the size
  // as 3, 232.
  const int32_t blocks = (size + 31) / 32;
  uint8_t request[kReportLength] = {};
  request[0] = 0x26;
  request[6] = static_cast<uint8_t>(blocks >> 8);
  request[7] = static_cast<uint8_t>(blocks);
  request[8] = static_cast<uint8_t>(size >> 8);
  request[9] = static_cast<uint8_t>(size);
  request[kChecksumIndex] = ReportChecksum(request, kChecksumIndex);
  if (!host.Transact(request)) return false;
  for (int32_t i = 0; i < blocks; ++i) {
    std::memset(request, 0, sizeof request);
    request[0] = 0x28;
    request[1] = static_cast<uint8_t>(i >> 8);
    request[2] = static_cast<uint8_t>(i);
    // For 1000 bytes, block 31 carries 1000 - 992 = 8 bytes; the memset leaves zeros behind them,
    // and the checksum is taken after both.
    const int32_t count = i == blocks - 1 ? size - 32 * i : 32;
    std::memcpy(request + 4, image + 32 * i, static_cast<size_t>(count));
    request[kChecksumIndex] = ReportChecksum(request, kChecksumIndex);
    if (!host.Transact(request)) return false;
  }
  return true;
}
