/*
 * Turns the replay summaries of the active bus into events for the output forms. Each event
 * carries the counts as numbers and the same summary as ready text, so a form can use either.
 */
#include "replay_report.h"

#include "record/replay_summaries.h"
#include "platform/hid_bus.h"

std::vector<ReplayEvent> ReplaysOfTheBus() {
  std::vector<ReplayEvent> replays;
  const auto bus = platform::ActiveBusShared();
  // Without an active bus the list is empty and the dereference below is not reached.
  if (!bus) return replays;
  for (const recording::ReplaySummary& s : recording::ReplaySummaries(*bus)) {
    ReplayEvent e;
    e.device = s.device;
    e.serial = s.serial;
    e.redacted = s.redacted;
    e.recordedRequests = static_cast<uint64_t>(s.recordedRequests);
    e.requests = static_cast<uint64_t>(s.requests);
    e.asRecorded = static_cast<uint64_t>(s.asRecorded);
    e.byBlock = static_cast<uint64_t>(s.byBlock);
    e.resendsAdded = static_cast<uint64_t>(s.resendsAdded);
    e.resendsLeftOut = static_cast<uint64_t>(s.resendsLeftOut);
    e.divergences = static_cast<uint64_t>(s.divergences);
    e.unreached = static_cast<uint64_t>(s.unreached);
    e.details = s.details;
    e.text = recording::ReplaySummaryText(s);
    replays.push_back(std::move(e));
  }
  return replays;
}
