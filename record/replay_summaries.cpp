/*
 * Finds the replay devices on a bus by their run-time type and turns the counts each has kept into
 * one line of text. The summaries are taken once a run is over, and each is then put into words
 * from its own values alone.
 */
#include "record/replay_summaries.h"

#include "inprocess/in_process_bus.h"
#include "record/replay_device.h"

namespace recording {

std::vector<ReplaySummary> ReplaySummaries(const platform::HidBus& bus) {
  std::vector<ReplaySummary> summaries;
  // The pointer form of the cast gives null for another kind of bus instead of throwing, so such a
  // bus yields an empty list.
  const auto* inProcess = dynamic_cast<const inprocess::InProcessBus*>(&bus);
  if (inProcess == nullptr) return summaries;
  for (const auto& device : inProcess->All()) {
    if (const auto* replay = dynamic_cast<const ReplayDevice*>(device.get())) {
      summaries.push_back(replay->Summary());
    }
  }
  return summaries;
}

std::string ReplaySummaryText(const ReplaySummary& s) {
  std::string text = "device " + std::to_string(s.device) +
                     (s.serial.empty() ? "" : " (serial " + s.serial + ")") + ": " +
                     std::to_string(s.requests) + " requests, " + std::to_string(s.asRecorded) +
                     " as recorded";
  if (s.redacted) {
    text += ", " + std::to_string(s.byBlock) + " data requests matched by block (redacted)";
  }
  if (s.resendsAdded > 0 || s.resendsLeftOut > 0) {
    text += ", resends " + std::to_string(s.resendsAdded) + " more and " +
            std::to_string(s.resendsLeftOut) + " fewer than recorded (the host's timing)";
  }
  if (s.Faithful()) return text + ", no divergence";
  text += ", " + std::to_string(s.divergences) + " divergent";
  if (s.unreached > 0) {
    text += ", " + std::to_string(s.unreached) + " of " + std::to_string(s.recordedRequests) +
            " recorded requests never came";
  }
  for (const std::string& d : s.details) text += "; " + d;
  // The details can be fewer than the divergences: 12 divergences with 5 details end in the
  // ellipsis.
  if (s.divergences > s.details.size()) text += "; ...";
  return text;
}

}  // namespace recording
