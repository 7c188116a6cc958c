#include "app/run_report.h"

#include "app/run_explanation.h"
#include "base/text.h"

namespace {

// A detail fragment as a sentence: capital first letter, full stop.
std::string Sentence(std::string text) {
  if (text.empty()) return text;
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::string DeviceText(const Device& device) {
  std::string text;
  if (!device.serial.empty()) text = "serial " + device.serial;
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
    default:
      return kMsgFailed;
  }
}

std::string ResultDetailText::Text() const {
  std::string text;
  for (const std::string* part : {&device, &sentences, &command}) {
    if (part->empty()) continue;
    if (!text.empty()) text += '\n';
    text += *part;
  }
  return text;
}

ResultDetailText ResultDetail(const RunOutcome& outcome, const Device* device) {
  ResultDetailText text;
  if (device) {
    std::string about = device->productName;
    about += (about.empty() ? "" : ", ") + device->Ids();
    text.device = "Device: " + DeviceText(*device) + " (" + about + ")";
  }
  const Explanation e = Explain(outcome);
  if (e.code == nullptr) return text;
  const NextStep step = NextStepFor(outcome, FrontEnd::kWindow);
  if (outcome.result == RunOutcome::Result::kStandIn) {
    text.sentences = step.sentence;  // says both why and what to do
    return text;
  }
  // Nothing found: what the bus holds says more than "not found".
  std::string cause = Sentence(e.detail);
  if (outcome.seen && std::string(e.code) == reason::kNotFound) {
    if (std::string seen = SeenInstead(*outcome.seen); !seen.empty()) cause = std::move(seen);
  }
  text.sentences = cause;
  if (!step.sentence.empty()) text.sentences += " " + step.sentence;
  text.command = step.command;
  return text;
}

std::string RunLogLine(std::string_view program, const RunOutcome& outcome, const Device* device) {
  std::string line(program);
  line += ": ";
  if (device) {
    line += device->path + " serial=" + device->serial + " location=" + device->location;
  } else {
    line += outcome.devicePath.empty() ? "no device" : base::Utf16ToUtf8(outcome.devicePath);
  }
  line += ": " + base::Utf16ToUtf8(MessageOf(outcome));
  const Explanation e = Explain(outcome);
  if (e.code == nullptr) return line;
  line += std::string(" reason=") + e.code;
  if (e.block) line += " block=" + std::to_string(*e.block);
  line += " (" + e.detail;
  if (outcome.stopped) line += std::string("; ") + kPartialImage;
  return line + ")";
}
