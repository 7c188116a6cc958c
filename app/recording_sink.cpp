/*
 * Formats trace entries into lines of a recording and writes them to the file, one device state
 * per label. BeginDevice must come before a device's entries, since Write passes over labels it
 * does not know. An outgoing report is parked until its result entry arrives, with received
 * reports queued behind it, and FlushWriteLocked then puts them out in order. Finish flushes what
 * is still parked, adds the outcomes and the end line, and closes the file. One mutex covers all
 * of this, and the methods ending in Locked expect it to be held.
 */
#include "app/recording_sink.h"

#include <cerrno>
#include <cstring>

#include "base/json_text.h"

namespace {

// A report that waits for its write's result holds at most this many
// received reports behind it; a flood beyond that lets the write's line go
// without its result.
constexpr size_t kMaxHeld = 256;

}  // namespace

void RecordingSink::CloseFile::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

RecordingSink::RecordingSink(std::FILE* file, bool redact) : redact_(redact), file_(file) {}

RecordingSink::~RecordingSink() = default;

std::string RecordingSink::BeginDevice(recording::Header header) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto state = std::make_unique<DeviceState>();
  // Numbers start at 1 and follow the order of the calls; the same number, as text, is the label
  // that FindLocked looks up.
  state->number = static_cast<int>(devices_.size()) + 1;
  state->startUs = ReportTrace::ClockUs();
  header.device = state->number;
  header.redacted = redact_;
  header.started = base::UtcTimeStamp();
  LineLocked(recording::HeaderLine(header));
  devices_.push_back(std::move(state));
  return std::to_string(devices_.back()->number);
}

RecordingSink::DeviceState* RecordingSink::FindLocked(std::string_view label) {
  for (auto& d : devices_) {
    if (std::to_string(d->number) == label) return d.get();
  }
  return nullptr;
}

void RecordingSink::Write(const TraceEntry& entry, std::string_view label) {
  std::lock_guard<std::mutex> hold(mutex_);
  DeviceState* d = FindLocked(label);
  if (d == nullptr) return;
  if (entry.IsWriteResult()) {
    // A result whose report the full queue dropped has nothing to go with.
    if (!d->writing) return;
    d->write.sent = entry.result == TraceEntry::kWriteSent;
    d->write.systemError = *d->write.sent ? 0 : static_cast<uint32_t>(entry.result);
    // Unsigned times would wrap to a huge value if the result were stamped earlier than the
    // report, so such a pair counts as 0.
    d->write.writeUs = entry.timeUs >= d->writeStartUs ? entry.timeUs - d->writeStartUs : 0;
    FlushWriteLocked(*d);
    return;
  }
  recording::Event e;
  // An entry stamped before the device's start is put at 0 for the same reason: start 5000 and
  // entry 5250 give 250, entry 4990 gives 0.
  e.timeUs = entry.timeUs >= d->startUs ? entry.timeUs - d->startUs : 0;
  e.outgoing = entry.outgoing;
  std::memcpy(e.report.bytes, entry.report, entry.length);
  if (entry.outgoing) {
    // The previous write's result never came (dropped): its line goes without.
    if (d->writing) FlushWriteLocked(*d);
    if (redact_) recording::Redact(e.report);
    d->write = e;
    d->writeStartUs = entry.timeUs;
    d->writing = true;
    return;
  }
  if (d->writing) {
    d->held.push_back(e);
    // After this flush nothing is parked, so the write's result is passed over if it still comes,
    // and further received reports go straight to the file.
    if (d->held.size() >= kMaxHeld) FlushWriteLocked(*d);
    return;
  }
  LineLocked(recording::EventLine(d->number, e));
  ++reports_;
}

void RecordingSink::FlushWriteLocked(DeviceState& d) {
  if (!d.writing) return;
  // The write goes first because everything in `held` was received after it.
  LineLocked(recording::EventLine(d.number, d.write));
  ++reports_;
  for (const auto& e : d.held) {
    LineLocked(recording::EventLine(d.number, e));
    ++reports_;
  }
  d.held.clear();
  d.writing = false;
}

void RecordingSink::LineLocked(const std::string& line) {
  // The first failure latches: later lines are skipped, so the text of the original error is kept.
  if (failed_ || !file_) return;
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
      std::fputc('\n', file_.get()) == EOF) {
    failed_ = true;
    incomplete_ = true;
    errorText_ = errno != 0 ? std::strerror(errno) : "the file could not be written";
  }
}

void RecordingSink::Finish(const std::vector<std::pair<int, recording::Outcome>>& outcomes,
                           recording::Ending ending) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A write whose result never came is still parked here; its line and those behind it must
  // precede the outcome lines.
  for (auto& d : devices_) FlushWriteLocked(*d);
  for (const auto& [device, outcome] : outcomes)
    LineLocked(recording::OutcomeLine(device, outcome));
  // Buffered lines may only now reach the disk, so a full disk can first show itself here, in time
  // for the end line to say so.
  if (file_ && !failed_ && std::fflush(file_.get()) != 0) {
    failed_ = true;
    errorText_ = std::strerror(errno);
  }
  incomplete_ = incomplete_ || failed_ || ending.dropped > 0;
  ending.reports = reports_;
  ending.incomplete = incomplete_;
  if (failed_ && file_) {
    // The end line may still fit (a file that was full may have room again
    // once the buffer is gone): it says that lines are missing.
    std::clearerr(file_.get());
    // Lowered for this one line, because LineLocked writes nothing while the flag is up.
    failed_ = false;
    LineLocked(recording::EndLine(ending));
    failed_ = true;
  } else {
    LineLocked(recording::EndLine(ending));
  }
  if (file_) {
    errno = 0;
    // release() hands the file over, so the destructor does not close it a second time; closing
    // flushes the end line and can fail too.
    const bool closed = std::fclose(file_.release()) == 0;
    if (!closed && !failed_) {
      failed_ = true;
      incomplete_ = true;
      errorText_ = errno != 0 ? std::strerror(errno) : "the file could not be written";
    }
  }
}

uint64_t RecordingSink::Reports() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return reports_;
}

bool RecordingSink::Incomplete() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return incomplete_;
}

std::string RecordingSink::ErrorText() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return errorText_;
}
