#include "unit_recordings.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/program_system.h"

namespace {

namespace fs = std::filesystem;

// The name a unit without a serial number gets in place of one.
constexpr const char* kNoSerial = "no-serial";
// A serial number is the device's text: bounded in the name.
constexpr size_t kMaxSerialChars = 64;

bool SafeInName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

std::string Cleaned(const std::string& serial) {
  std::string out;
  for (char c : serial) {
    if (out.size() == kMaxSerialChars) break;
    out += SafeInName(c) ? c : '_';
  }
  // A name of dots alone ("." or "..") would not name a file of its own.
  if (out.find_first_not_of('.') == std::string::npos) return kNoSerial;
  return out;
}

}  // namespace

bool UnitRecordings::Open(const std::string& dir, bool redact, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    error = dir + ": the folder cannot be made (" +
            (ec ? ec.message() : std::string("it is not a folder")) + ")";
    return false;
  }
  // A folder that takes no file is found now, before any unit is touched.
  const std::string probe = (fs::path(dir) / ".tarnix-record-probe").string();
  std::FILE* file = sys::OpenForWriting(probe, error);
  if (file == nullptr) {
    error = dir + ": no file can be made in the folder (" + error + ")";
    return false;
  }
  std::fclose(file);
  fs::remove(probe, ec);
  dir_ = dir;
  redact_ = redact;
  return true;
}

std::string UnitRecordings::FileName(const std::string& startedUtc, const std::string& serial) {
  std::string time;  // "2026-12-18T06:15:02.123Z" -> "20261218T061502.123Z"
  for (char c : startedUtc) {
    if (c != '-' && c != ':') time += c;
  }
  return time + "_" + Cleaned(serial.empty() ? kNoSerial : serial) + ".jsonl";
}

std::unique_ptr<CommandRecorder> UnitRecordings::Begin(const Device& device,
                                                       const std::string& startedUtc,
                                                       std::string& error) const {
  const std::string name = FileName(startedUtc, device.serial);
  fs::path path = fs::path(dir_) / name;
  // Two units of one serial number (or none) started in one millisecond:
  // the later one's file gets a number rather than replace the other's.
  std::error_code ec;
  for (int n = 2; fs::exists(path, ec); ++n) {
    path = fs::path(dir_) / (name.substr(0, name.size() - 6) + "_" + std::to_string(n) + ".jsonl");
  }
  auto recorder = std::make_unique<CommandRecorder>();
  if (!recorder->Open(path.string(), redact_, error)) return nullptr;
  return recorder;
}

UnitRecording::~UnitRecording() {
  if (!recorder_ || finished_) return;
  const std::string path = recorder_->Path();
  recorder_.reset();  // its thread ended, its file closed
  std::error_code ec;
  fs::remove(path, ec);
}

std::optional<RecordingEvent> UnitRecording::Finish(const recording::Outcome& outcome) {
  if (!recorder_ || finished_) return std::nullopt;
  finished_ = true;
  return recorder_->Finish({outcome});
}
