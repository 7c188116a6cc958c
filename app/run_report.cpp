/*
 * Words a run's device and outcome as text for a status line, a result box and a log. DeviceText
 * names the device for the status and detail texts, while the log line spells out path, serial and
 * location itself. Detail and log both take their cause from Explain, whose null code means there
 * is nothing to add.
 */
#include "app/run_report.h"

#include "app/run_explanation.h"
#include "base/text.h"

namespace {

// A detail fragment as a sentence: capital first letter, full stop.
std::string Sentence(std::string text) {
  if (text.empty()) return text;
  // Only ASCII a to z is raised, so a digit or the first byte of a multibyte UTF-8 character stays
  // intact.
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::string DeviceText(const Device& device) {
  std::string text;
  if (!device.serial.empty()) text = "serial " + device.serial;
  // Without a serial the text opens with "at ", as in "at usb-1".
  if (!device.location.empty()) text += (text.empty() ? "at " : " at ") + device.location;
  return text.empty() ? device.path : text;
}

std::string WritingStatus(const Device& device, int done, int total) {
  std::string text = "Writing " + DeviceText(device);
  if (total > 0) text += ": block " + std::to_string(done) + " of " + std::to_string(total);
  return text;
}

std::string ResultStatus(const Device* device, std::u16string_view message) {
  const std::string text = base::Utf16ToUtf8(message);
  return device ? DeviceText(*device) + ": " + text : text;
}

const char16_t* MessageOf(const RunOutcome& outcome) {
  switch (outcome.result) {
    case RunOutcome::Result::kComplete:
      return kMsgComplete;
    case RunOutcome::Result::kNotConnected:
      return kMsgNotConnected;
    // Any result not named above reads as failed, including one added to the enum later.
    default:
      return kMsgFailed;
  }
}

std::string ResultDetail(const RunOutcome& outcome, const Device* device) {
  std::string detail;
  if (device) {
    detail = "Device: " + DeviceText(*device);
    std::string about = device->productName;
    about += (about.empty() ? "" : ", ") + device->Ids();
    detail += " (" + about + ")";
  }
  const Explanation e = Explain(outcome);
  if (e.code) {
    if (!detail.empty()) detail += '\n';
    detail += Sentence(e.detail);
  }
  return detail;
}

std::string RunLogLine(std::string_view program, const RunOutcome& outcome, const Device* device) {
  std::string line(program);
  line += ": ";
  if (device) {
    line += device->path + " serial=" + device->serial + " location=" + device->location;
  } else {
    // "no device" appears only when the outcome holds no path either.
    line += outcome.devicePath.empty() ? "no device" : base::Utf16ToUtf8(outcome.devicePath);
  }
  line += ": " + base::Utf16ToUtf8(MessageOf(outcome));
  const Explanation e = Explain(outcome);
  if (e.code == nullptr) return line;
  line += std::string(" reason=") + e.code;
  if (e.block) line += " block=" + std::to_string(*e.block);
  // The detail goes in raw, not through Sentence, because the partial-image clause may follow it
  // inside the parentheses.
  line += " (" + e.detail;
  if (outcome.stopped) line += std::string("; ") + kPartialImage;
  return line + ")";
}
