/*
 * Plays the device's side of the report protocol and misbehaves as its configuration asks. Each
 * write from the host ends up in Answer, which tries the fault rules, lets Process check the
 * request and update the record and the image, and then schedules the answer with whatever noise
 * or damage the rules call for. One seeded generator serves both the rules and the random bytes,
 * so the same configuration and the same writes give the same draws; adding or moving a draw
 * changes what follows it.
 */
#include "emulator/emulated_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/error_codes.h"
#include "protocol/received_image.h"
#include "protocol/report.h"

namespace emulator {

// The index range includes both ends: first 2 and last 4 fire on writes 2, 3 and 4. A negative
// first switches the range off. A write inside the range returns before any draw, even if the rule
// has a rate as well.
bool FaultRule::Fires(uint64_t index, std::mt19937_64& rng) const {
  if (first >= 0 && index >= static_cast<uint64_t>(first) && index <= static_cast<uint64_t>(last)) {
    return true;
  }
  if (rate <= 0.0) return false;
  // Draw only for rate rules, so that adding an index rule does not shift
  // the random sequence of the others.
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < rate;
}

// The checksum covers all bytes but the last, which holds it, so a report changed after sealing
// has to be sealed again.
void SealReport(ReportBytes& report) {
  report[kReportLength - 1] = ReportChecksum(report.data(), kReportLength - 1);
}

void BreakChecksum(ReportBytes& report) {
  // Two changed bytes can leave the checksum whole (1 in 256): garbage is
  // garbage only with a checksum that fails.
  const uint8_t sound = ReportChecksum(report.data(), kReportLength - 1);
  // An XOR with a value other than 0 always changes the byte, so the result cannot be the sound
  // checksum.
  if (report[kReportLength - 1] == sound) report[kReportLength - 1] = static_cast<uint8_t>(sound ^ 0x5A);
}

EmulatedDevice::EmulatedDevice(const DeviceConfig& config, uint32_t number)
    : InProcessDevice(config, number), config_(config), rng_(config.seed) {}

EmulatedDevice::~EmulatedDevice() {
  // Nothing for a device that never saw a header: there is no image to tell.
  // No handle is left to write meanwhile: each holds the device.
  if (config_.receivedPath.empty() || record_.headers == 0) return;
  // The file is written only when the last reference to the device goes, so it does not exist
  // while a handle or the bus still holds the device.
  WriteImageFile(config_.receivedPath, record_.image);
}

// The open and unplug counts are kept by the base class and merged in here under one lock, so the
// copy shows a single moment.
DeviceRecord EmulatedDevice::Record() const {
  Lock lock = Hold();
  const Counts& counts = CountsLocked();
  DeviceRecord r = record_;
  r.opens = counts.opens;
  r.openAttempts = counts.openAttempts;
  r.unplugs = counts.unplugs;
  return r;
}

// Clears the counts but not the write index, the erased sectors or the busy time: rules that fire
// by index go on counting from the device's first write.
void EmulatedDevice::ClearRecord() {
  Lock lock = Hold();
  ClearCountsLocked();
  record_ = DeviceRecord{};
}

uint64_t EmulatedDevice::ScheduleAnswer(int interfaceIndex, const ReportBytes& report,
                                        uint32_t delayMs) {
  // Nothing leaves while the device is busy erasing; what came meanwhile
  // leaves after, in order.
  return Schedule(interfaceIndex, report, delayMs, busyUntilMs_);
}

// Bytes 1 and 2 hold the index, high byte first. For a request with 01 2C there, the index is 300:
// kIndex sends 01 2C back, kSwapped 2C 01 and kPlus1 01 2D. One more than FFFF wraps to 0.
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

// Fills bytes 4 to 38, leaving the command, echo and status bytes alone. The zero kind has nothing
// to do because the answer starts out zeroed.
void EmulatedDevice::FillInto(ReportBytes& answer, const ReportBytes& request) {
  constexpr size_t kFirst = 4;
  constexpr size_t kEnd = kReportLength - 1;  // the checksum's byte is not filled
  switch (config_.fill) {
    case FillKind::kZero:
      break;
    case FillKind::kRequest:
      std::copy(request.begin() + kFirst, request.begin() + kEnd, answer.begin() + kFirst);
      break;
    case FillKind::kRandom:
      for (size_t i = kFirst; i < kEnd; ++i) answer[i] = static_cast<uint8_t>(rng_());
      break;
  }
}

// A request that must stay unanswered has to raise badRequests, since that is all Answer goes by.
// The report is logged before its checksum is checked, so the log holds damaged ones too.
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
      const ImageAnnouncement announced = AnnouncementOf(r.data());
      record_.announcedBlocks = announced.blocks;
      record_.announcedSize = announced.size;
      // A new header starts a new image: the old one is dropped, and blocks that never arrive stay
      // zero.
      record_.image.assign(announced.size, 0);
      record_.blockOrder.clear();
      // Forgetting the erased sectors makes each upload wait for its erasing again.
      sectorErased_.clear();
      break;
    }
    case 0x28: {
      ++record_.dataReports;
      const uint32_t index = BlockIndexOf(r.data());
      if (config_.slowSectorBlocks > 0) {
        // The first block in a sector starts the erase time. With 128 blocks to a sector, block
        // 127 belongs to sector 0 and block 128 to sector 1. This comes before the check for
        // rejection, so a rejected block starts the erase as well.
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
      StoreBlock(record_.image, r.data());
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

HidFile::WriteResult EmulatedDevice::Answer(Lock& /*lock*/, int interfaceIndex,
                                            const uint8_t* data, size_t length) {
  // Each write takes an index, including those that fail below, so the rules count the host's
  // calls and not the requests that got through.
  const uint64_t writeIndex = writes_++;
  ++record_.writeCalls;
  if (config_.unplug.Fires(writeIndex, rng_)) {
    UnplugLocked();
    return WriteResult::Failed(platform::error::kDeviceNotConnected);
  }
  if (config_.writeFail.Fires(writeIndex, rng_)) return WriteResult::Failed(config_.writeFailCode);
  // The buffer is the report ID followed by the report, so at least 41 bytes are needed; anything
  // beyond them is ignored.
  if (length < 1 + static_cast<size_t>(kReportLength) || data[0] != 0) {
    // A report ID other than 0, or a short report: the device takes nothing.
    return WriteResult::Failed(platform::error::kInvalidParameter);
  }
  ReportBytes request;
  std::memcpy(request.data(), data + 1, kReportLength);
  // A rejected data block is answered 0x00 and not stored.
  const bool rejectNow = request[0] == 0x28 && config_.reject.Fires(writeIndex, rng_);
  const uint64_t badBefore = record_.badRequests;
  Process(request, !rejectNow);
  // Process returns nothing; an unchanged count of bad requests means that the checksum held and
  // the command is known.
  const bool answerable = record_.badRequests == badBefore;
  const uint32_t delay = config_.latencyMs;

  if (config_.unsolicited.Fires(writeIndex, rng_)) {
    ReportBytes noise{};
    noise[0] = 0x55;
    noise[1] = static_cast<uint8_t>(rng_());
    noise[3] = 0xFF;
    // The noise gets a sound checksum, unlike the garbage below, so the host has to tell by its
    // contents that it answers nothing.
    SealReport(noise);
    ScheduleAnswer(interfaceIndex, noise, delay);
  }
  const bool garbage = config_.garbage.Fires(writeIndex, rng_);
  if (garbage) {
    ReportBytes noise;
    for (auto& b : noise) b = static_cast<uint8_t>(rng_());
    BreakChecksum(noise);
    ScheduleAnswer(interfaceIndex, noise, delay);
  }
  if (answerable && !config_.drop.Fires(writeIndex, rng_)) {
    ReportBytes answer{};
    // An answer carries the request's command plus one: 0x28 is answered with 0x29.
    answer[0] = static_cast<uint8_t>(request[0] + 1);
    if (config_.echoAt.Fires(writeIndex, rng_)) EchoInto(answer, request);
    answer[3] = rejectNow ? 0x00 : 0xFF;
    FillInto(answer, request);
    if (garbage) {
      // The answer once more before it, corrupted in bytes 1-2: what a
      // device's bytes 1-2 hold is believed only where the checksum holds.
      ReportBytes corrupted = answer;
      SealReport(corrupted);
      // Setting the lowest bit makes the mask nonzero, so byte 1 is sure to differ from the real
      // answer's.
      corrupted[1] ^= static_cast<uint8_t>(rng_() | 1);
      corrupted[2] ^= static_cast<uint8_t>(rng_());
      BreakChecksum(corrupted);
      ScheduleAnswer(interfaceIndex, corrupted, delay);
    }
    SealReport(answer);
    if (config_.badChecksum.Fires(writeIndex, rng_)) {
      answer[39] ^= 0x5A;
      ++record_.answersCorrupted;
    }
    if (config_.badStatus.Fires(writeIndex, rng_)) {
      answer[3] = 0x00;
      // Sealed again so that the checksum holds and the host has to notice the status byte itself.
      SealReport(answer);
    }
    if (config_.wrongCommand.Fires(writeIndex, rng_)) {
      answer[0] = static_cast<uint8_t>(answer[0] + 0x10);
      SealReport(answer);
    }
    const uint32_t answerDelay =
        delay + (config_.late.Fires(writeIndex, rng_) ? config_.lateMs : 0);
    const uint64_t leavesMs = ScheduleAnswer(interfaceIndex, answer, answerDelay);
    if (leavesMs >= kLateAnswerMs) ++record_.answersLate;
    record_.longestAnswerMs = std::max(record_.longestAnswerMs, leavesMs);
    ++record_.answersSent;
    if (config_.duplicate.Fires(writeIndex, rng_)) {
      // The copy is the very same report, sent duplicateMs after the first, and counts as both
      // sent and repeated.
      ScheduleAnswer(interfaceIndex, answer, answerDelay + config_.duplicateMs);
      ++record_.answersSent;
      ++record_.answersRepeated;
    }
  } else if (answerable) {
    ++record_.answersDropped;
    // Neither stored nor answered: to the host, a report the device never got.
    if (rejectNow) ++record_.lostSilently;
  }
  // The request has been handled in full either way; the setting only changes how the write is
  // reported to the host.
  return config_.pendingWrites ? WriteResult::Queued() : WriteResult::Written();
}

}  // namespace emulator
