#include "emulator/emulated_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "emulator/replay_script.h"
#include "platform/error_codes.h"
#include "base/text.h"
#include "protocol/report.h"

namespace emulator {

bool FaultRule::Fires(uint64_t index, std::mt19937_64& rng) const {
  if (first >= 0 && index >= static_cast<uint64_t>(first) && index <= static_cast<uint64_t>(last)) {
    return true;
  }
  if (rate <= 0.0) return false;
  // Draw only for rate rules, so that adding an index rule does not shift
  // the random sequence of the others.
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < rate;
}

void SealReport(ReportBytes& report) {
  report[kReportLength - 1] = ReportChecksum(report.data(), static_cast<int>(kReportLength - 1));
}

void BreakChecksum(ReportBytes& report) {
  // Two changed bytes can leave the checksum whole (1 in 256): garbage is
  // garbage only with a checksum that fails.
  const uint8_t sound = ReportChecksum(report.data(), static_cast<int>(kReportLength - 1));
  if (report[kReportLength - 1] == sound) report[kReportLength - 1] = static_cast<uint8_t>(sound ^ 0x5A);
}

// The input queue of one open read handle. The device holds it weakly, the
// handle strongly, so a queue never keeps a device alive or the other way.
class Inbox {
 public:
  Inbox()
      : data_(Event::Create(Event::Mode::kManualReset)),
        cancel_(Event::Create(Event::Mode::kManualReset)) {}
  bool IsValid() const { return data_ && cancel_; }

  void Push(const ReportBytes& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= kCapacity) queue_.pop_front();  // the oldest is lost, as in a kernel ring
    queue_.push_back(report);
    data_->Set();
  }
  void MarkGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    cancel_->Set();
  }
  void Cancel() { MarkGone(); }

  HidFile::ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred, Event& wake) {
    *transferred = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_) return HidFile::ReadStatus::kFailed;
        if (!queue_.empty()) {
          const ReportBytes& r = queue_.front();
          const size_t n = std::min(capacity - 1, r.size());
          buffer[0] = 0;
          std::memcpy(buffer + 1, r.data(), n);
          *transferred = n + 1;
          queue_.pop_front();
          return HidFile::ReadStatus::kCompleted;
        }
        data_->Reset();
      }
      Event* events[3] = {cancel_.get(), data_.get(), &wake};
      const int which = WaitAny(events, 3, platform::kInfinite);
      if (which == 2) return HidFile::ReadStatus::kWoken;
      if (which < 0) return HidFile::ReadStatus::kFailed;
    }
  }

 private:
  static constexpr size_t kCapacity = 64;
  std::mutex mutex_;
  std::deque<ReportBytes> queue_;
  bool gone_ = false;
  std::unique_ptr<Event> data_;
  std::unique_ptr<Event> cancel_;
};

namespace {

class EmulatedFile final : public HidFile {
 public:
  EmulatedFile(std::shared_ptr<EmulatedDevice> device, int interfaceIndex,
               std::shared_ptr<Inbox> inbox)
      : device_(std::move(device)), interface_(interfaceIndex), inbox_(std::move(inbox)) {}

  WriteResult Write(const uint8_t* data, size_t length, Event* completion) override {
    const WriteResult r = device_->ReceiveWrite(interface_, data, length);
    if (r.Sent() && completion) completion->Set();
    return r;
  }
  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred, Event& wake) override {
    if (!inbox_) return ReadStatus::kFailed;  // a write-only handle
    return inbox_->Read(buffer, capacity, transferred, wake);
  }
  void Cancel() override {
    if (inbox_) inbox_->Cancel();
  }
  ~EmulatedFile() override {
    if (inbox_) inbox_->Cancel();
  }

 private:
  std::shared_ptr<EmulatedDevice> device_;
  const int interface_;
  std::shared_ptr<Inbox> inbox_;
};

}  // namespace

EmulatedDevice::EmulatedDevice(const DeviceConfig& config, uint32_t number)
    : config_(config),
      number_(number),
      bornMs_(platform::MonotonicMs()),
      rng_(config.seed),
      readers_(static_cast<size_t>(std::max(1, config.interfaces))) {
  if (config.appearMs > 0) {
    present_ = false;
    pluggings_ = 0;
    replugAtMs_ = bornMs_ + config.appearMs;
  }
  if (config.replay) replay_ = std::make_unique<ReplayState>(config.replay);
  deliverer_ = platform::Thread::Start([this] {
    DeliveryLoop();
    return 0u;
  });
}

EmulatedDevice::~EmulatedDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  deliverer_.reset();  // joins
  WriteReceivedImage();
}

void EmulatedDevice::WriteReceivedImage() const {
  // Nothing for a device that never saw a header: there is no image to tell.
  if (config_.receivedPath.empty() || record_.headers == 0) return;
  std::FILE* file = std::fopen(config_.receivedPath.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(record_.image.data(), 1, record_.image.size(), file);
  std::fclose(file);
}

std::string EmulatedDevice::DefaultSerial(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "EMU%04u", number);
  return text;
}

uint32_t EmulatedDevice::Pluggings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pluggings_;
}

platform::HidIdentity EmulatedDevice::IdentityOf(int interfaceIndex) const {
  char part[16];
  std::snprintf(part, sizeof part, "/input%d", interfaceIndex);
  platform::HidIdentity identity;
  identity.serial = base::Utf8ToUtf16(config_.serial.value_or(DefaultSerial(number_)));
  identity.productName =
      base::Utf8ToUtf16(config_.productName.value_or("Tarnix emulated device"));
  const std::string location = config_.location.value_or("emu-" + std::to_string(number_));
  // An explicitly empty location stays empty on every interface.
  identity.location = location.empty() ? u"" : base::Utf8ToUtf16(location + part);
  return identity;
}

std::u16string EmulatedDevice::PathOf(int interfaceIndex) const {
  // A short label that a shell takes as it is: "emu:N" for the device's
  // first interface, "emu:N/inputK" for the others.
  std::string text = "emu:" + std::to_string(number_);
  if (interfaceIndex > 0) text += "/input" + std::to_string(interfaceIndex);
  return std::u16string(text.begin(), text.end());
}

bool EmulatedDevice::IsPresent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

DeviceRecord EmulatedDevice::Record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

int EmulatedDevice::OpenReaders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& list : readers_) {
    for (const auto& weak : list) n += weak.expired() ? 0 : 1;
  }
  return n;
}

uint64_t EmulatedDevice::OpensEver() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opensEver_;
}

void EmulatedDevice::ClearRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  record_ = DeviceRecord{};
}

void EmulatedDevice::UnplugLocked() {
  if (!present_) return;
  present_ = false;
  ++record_.unplugs;
  for (auto& list : readers_) {
    for (auto& weak : list) {
      if (auto inbox = weak.lock()) inbox->MarkGone();
    }
    list.clear();
  }
  queue_.clear();
  if (config_.replugMs > 0) {
    replugAtMs_ = platform::MonotonicMs() + config_.replugMs;
    wake_.notify_all();
  }
}

void EmulatedDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  UnplugLocked();
}

void EmulatedDevice::Replug() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!present_) ++pluggings_;
  present_ = true;
  replugAtMs_ = 0;
}

void EmulatedDevice::InjectInputReport(const ReportBytes& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (present_) Deliver(0, report);
}

std::shared_ptr<HidFile> EmulatedDevice::OpenInterface(int interfaceIndex, HidBus::Access access,
                                                       uint32_t* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++record_.openAttempts;
  if (!present_ || interfaceIndex < 0 || static_cast<size_t>(interfaceIndex) >= readers_.size()) {
    if (error) *error = platform::error::kFileNotFound;
    return nullptr;
  }
  if (config_.openError != 0) {
    if (error) *error = config_.openError;
    return nullptr;
  }
  ++record_.opens;
  ++opensEver_;
  std::shared_ptr<Inbox> inbox;
  if (access == HidBus::Access::kRead) {
    inbox = std::make_shared<Inbox>();
    if (!inbox->IsValid()) {
      if (error) *error = platform::error::kNotEnoughMemory;
      return nullptr;
    }
    auto& list = readers_[static_cast<size_t>(interfaceIndex)];
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
               list.end());
    list.push_back(inbox);
    // A replayed device's reports from before the first request, timed from
    // its first open for reading.
    if (replay_ && !prologueSent_) {
      prologueSent_ = true;
      for (const ReplayAnswer& a : replay_->script().prologue()) {
        Schedule(interfaceIndex, a.report, ReplayDelayMs(a.delayUs));
      }
    }
  }
  if (error) *error = platform::error::kSuccess;
  return std::make_shared<EmulatedFile>(shared_from_this(), interfaceIndex, std::move(inbox));
}

void EmulatedDevice::Deliver(int interfaceIndex, const ReportBytes& report) {
  for (auto& weak : readers_[static_cast<size_t>(interfaceIndex)]) {
    if (auto inbox = weak.lock()) inbox->Push(report);
  }
}

void EmulatedDevice::EchoInto(ReportBytes& answer, const ReportBytes& request) {
  const uint16_t index = static_cast<uint16_t>(request[1] << 8 | request[2]);
  uint16_t echo = 0;
  switch (config_.echo) {
    case EchoKind::kIndex:
      echo = index;
      break;
    case EchoKind::kZero:
      break;
    case EchoKind::kConst:
      echo = config_.echoConst;
      break;
    case EchoKind::kSwapped:
      echo = static_cast<uint16_t>(request[2] << 8 | request[1]);
      break;
    case EchoKind::kPlus1:
      echo = static_cast<uint16_t>(index + 1);
      break;
    case EchoKind::kRandom:
      echo = static_cast<uint16_t>(rng_());
      break;
  }
  answer[1] = static_cast<uint8_t>(echo >> 8);
  answer[2] = static_cast<uint8_t>(echo);
}

uint64_t EmulatedDevice::Schedule(int interfaceIndex, const ReportBytes& report,
                                  uint32_t delayMs) {
  // Nothing leaves while the device is busy erasing; what came meanwhile
  // leaves after, in order.
  const uint64_t now = platform::MonotonicMs();
  uint64_t due = std::max(now + delayMs, busyUntilMs_);
  if (config_.frameMs > 0) {
    // The next frame boundary counted from the device's start.
    const uint64_t since = due - bornMs_;
    due = bornMs_ + (since / config_.frameMs + 1) * config_.frameMs;
  }
  if (due <= now && config_.frameMs == 0) {
    Deliver(interfaceIndex, report);
    return 0;
  }
  queue_.push_back(Scheduled{due, nextOrder_++, interfaceIndex, report});
  std::push_heap(queue_.begin(), queue_.end(), std::greater<Scheduled>());
  wake_.notify_all();
  return due - now;
}

void EmulatedDevice::DeliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const uint64_t now = platform::MonotonicMs();
    if (!present_ && replugAtMs_ != 0 && now >= replugAtMs_) {
      ++pluggings_;
      present_ = true;
      replugAtMs_ = 0;
    }
    while (!queue_.empty() && queue_.front().dueMs <= now) {
      std::pop_heap(queue_.begin(), queue_.end(), std::greater<Scheduled>());
      const Scheduled s = queue_.back();
      queue_.pop_back();
      if (present_) Deliver(s.interfaceIndex, s.report);
    }
    uint64_t next = UINT64_MAX;
    if (!queue_.empty()) next = queue_.front().dueMs;
    if (!present_ && replugAtMs_ != 0) next = std::min(next, replugAtMs_);
    if (next == UINT64_MAX) {
      wake_.wait(lock);
    } else {
      const uint64_t n = platform::MonotonicMs();
      if (next > n) wake_.wait_for(lock, std::chrono::milliseconds(next - n));
    }
  }
}

void EmulatedDevice::Process(const ReportBytes& r, bool store) {
  ++record_.reportsReceived;
  record_.log.push_back(r);
  if (ReportChecksum(r.data(), 39) != r[39]) {
    ++record_.badRequests;
    return;
  }
  switch (r[0]) {
    case 0x26: {
      ++record_.headers;
      record_.announcedBlocks = static_cast<uint32_t>(r[6] << 8 | r[7]);
      uint32_t size = static_cast<uint32_t>(r[8] << 8 | r[9]);
      // 65,536 bytes do not fit the 16-bit size field; the block count tells.
      if (size == 0 && record_.announcedBlocks == 2048) size = 65536;
      record_.announcedSize = size;
      record_.image.assign(size, 0);
      record_.blockOrder.clear();
      sectorErased_.clear();
      break;
    }
    case 0x28: {
      ++record_.dataReports;
      const uint32_t index = static_cast<uint32_t>(r[1] << 8 | r[2]);
      if (config_.slowSectorBlocks > 0) {
        const size_t sector = index / config_.slowSectorBlocks;
        if (sector >= sectorErased_.size()) sectorErased_.resize(sector + 1, false);
        if (!sectorErased_[sector]) {
          sectorErased_[sector] = true;
          busyUntilMs_ = platform::MonotonicMs() + config_.slowSectorMs;
        }
      }
      if (!store) {
        ++record_.rejected;
        break;
      }
      record_.blockOrder.push_back(index);
      const size_t offset = static_cast<size_t>(index) * 32;
      if (offset < record_.image.size()) {
        const size_t n = std::min<size_t>(32, record_.image.size() - offset);
        std::memcpy(record_.image.data() + offset, r.data() + 4, n);
      }
      break;
    }
    case 0x22:
      ++record_.controls;
      record_.lastControl = r;
      break;
    default:
      ++record_.badRequests;
      break;
  }
}

HidFile::WriteResult EmulatedDevice::ReceiveWrite(int interfaceIndex, const uint8_t* data,
                                                  size_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!present_) return WriteResult::Failed(platform::error::kDeviceNotConnected);
  const uint64_t writeIndex = writes_++;
  ++record_.writeCalls;
  if (config_.unplug.Fires(writeIndex, rng_)) {
    UnplugLocked();
    return WriteResult::Failed(platform::error::kDeviceNotConnected);
  }
  if (config_.writeFail.Fires(writeIndex, rng_)) return WriteResult::Failed(config_.writeFailCode);
  if (length < 1 + kReportLength || data[0] != 0) {
    // A report ID other than 0, or a short report: the device takes nothing.
    return WriteResult::Failed(platform::error::kInvalidParameter);
  }
  ReportBytes request;
  std::memcpy(request.data(), data + 1, kReportLength);
  if (replay_) return ReplayWrite(lock, interfaceIndex, request);
  // A rejected data block is answered 0x00 and not stored.
  const bool rejectNow = request[0] == 0x28 && config_.reject.Fires(writeIndex, rng_);
  const uint64_t badBefore = record_.badRequests;
  Process(request, !rejectNow);
  const bool answerable = record_.badRequests == badBefore;
  const uint32_t delay = config_.latencyMs;

  if (config_.unsolicited.Fires(writeIndex, rng_)) {
    ReportBytes noise{};
    noise[0] = 0x55;
    noise[1] = static_cast<uint8_t>(rng_());
    noise[3] = 0xFF;
    SealReport(noise);
    Schedule(interfaceIndex, noise, delay);
  }
  const bool garbage = config_.garbage.Fires(writeIndex, rng_);
  if (garbage) {
    ReportBytes noise;
    for (auto& b : noise) b = static_cast<uint8_t>(rng_());
    BreakChecksum(noise);
    Schedule(interfaceIndex, noise, delay);
  }
  if (answerable && !config_.drop.Fires(writeIndex, rng_)) {
    ReportBytes answer{};
    answer[0] = static_cast<uint8_t>(request[0] + 1);
    if (config_.echoAt.Fires(writeIndex, rng_)) EchoInto(answer, request);
    answer[3] = rejectNow ? 0x00 : 0xFF;
    if (garbage) {
      // The answer once more before it, corrupted in bytes 1-2: what a
      // device's bytes 1-2 hold is believed only where the checksum holds.
      ReportBytes corrupted = answer;
      SealReport(corrupted);
      corrupted[1] ^= static_cast<uint8_t>(rng_() | 1);
      corrupted[2] ^= static_cast<uint8_t>(rng_());
      BreakChecksum(corrupted);
      Schedule(interfaceIndex, corrupted, delay);
    }
    SealReport(answer);
    if (config_.badChecksum.Fires(writeIndex, rng_)) {
      answer[39] ^= 0x5A;
      ++record_.answersCorrupted;
    }
    if (config_.badStatus.Fires(writeIndex, rng_)) {
      answer[3] = 0x00;
      SealReport(answer);
    }
    if (config_.wrongCommand.Fires(writeIndex, rng_)) {
      answer[0] = static_cast<uint8_t>(answer[0] + 0x10);
      SealReport(answer);
    }
    const uint32_t answerDelay =
        delay + (config_.late.Fires(writeIndex, rng_) ? config_.lateMs : 0);
    const uint64_t leavesMs = Schedule(interfaceIndex, answer, answerDelay);
    if (leavesMs >= kLateAnswerMs) ++record_.answersLate;
    record_.longestAnswerMs = std::max(record_.longestAnswerMs, leavesMs);
    ++record_.answersSent;
    if (config_.duplicate.Fires(writeIndex, rng_)) {
      Schedule(interfaceIndex, answer, answerDelay + config_.duplicateMs);
      ++record_.answersSent;
      ++record_.answersRepeated;
    }
  } else if (answerable) {
    ++record_.answersDropped;
    // Neither stored nor answered: to the host, a report the device never got.
    if (rejectNow) ++record_.lostSilently;
  }
  return config_.pendingWrites ? WriteResult::Queued() : WriteResult::Written();
}

uint32_t EmulatedDevice::ReplayDelayMs(uint64_t recordedUs) const {
  const double ms = static_cast<double>(recordedUs) / 1000.0 / config_.replaySpeed;
  return ms >= 600000.0 ? 600000u : static_cast<uint32_t>(ms + 0.5);
}

HidFile::WriteResult EmulatedDevice::ReplayWrite(std::unique_lock<std::mutex>& lock,
                                                 int interfaceIndex, const ReportBytes& request) {
  Process(request, true);
  const ReplayStep step = replay_->Next(request);
  if (step.recorded == nullptr) return WriteResult::Written();  // nothing recorded fits
  for (const ReplayAnswer& a : step.answers) {
    Schedule(interfaceIndex, a.report, ReplayDelayMs(a.delayUs));
    ++record_.answersSent;
  }
  WriteResult result = WriteResult::Written();
  if (!step.recorded->sent) {
    result = WriteResult::Failed(step.recorded->systemError);
    // The device went away on this write, as it did when it was recorded.
    if (step.recorded->systemError == platform::error::kDeviceNotConnected) UnplugLocked();
  }
  // A write the system held (a device that stopped reading) holds the caller
  // as long, outside the device's lock.
  const uint32_t holdMs = ReplayDelayMs(step.recorded->writeUs);
  lock.unlock();
  if (step.recorded->writeUs >= 1000 && holdMs > 0) platform::SleepMs(holdMs);
  return result;
}

bool EmulatedDevice::ReplayResult(ReplaySummary& summary) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!replay_) return false;
  summary = replay_->Summary();
  return true;
}

}  // namespace emulator
