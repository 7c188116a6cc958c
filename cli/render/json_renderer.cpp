/*
 * Prints events as JSON lines on standard output, leaving their text to json_events. Its only
 * state is the last percent told for each run, which Progressed fills and Finished clears.
 */
#include "json_renderer.h"

#include "json_events.h"
#include "output.h"

void JsonRenderer::Concluded(const Verdict& v) {
  const bool station = args_.command == Arguments::Command::kStation;
  // Only these two commands end with a summary.
  if (station || args_.command == Arguments::Command::kUpgrade) {
    out::OutputLine(json_events::Summary(v, station));
  }
}

void JsonRenderer::Listed(const Listing& listing) {
  // A listing cut short prints nothing, so a partial list is not taken for a full one.
  if (listing.interrupted) return;
  for (const Device& d : listing.inventory.devices) out::OutputLine(json_events::Device(d));
}

void JsonRenderer::Products(const ProductList& list) {
  for (const auto& product : list.products) out::OutputLine(json_events::Product(list, product));
}

void JsonRenderer::Started(const StartEvent& e) { out::OutputLine(json_events::Start(e)); }

void JsonRenderer::Progressed(const ProgressEvent& e) {
  // try_emplace inserts only for a run not seen yet, and first is then true. Percents 12, 12, 13
  // print two lines.
  const auto [last, first] = lastPercent_.try_emplace(e.run, e.percent);
  if (!first && last->second == e.percent) return;
  last->second = e.percent;
  out::OutputLine(json_events::Progress(e));
}

void JsonRenderer::Finished(const ResultEvent& e) {
  // Forgetting the run keeps the map from growing over a long station session.
  lastPercent_.erase(e.run);
  out::OutputLine(json_events::Result(e));
}

void JsonRenderer::Recorded(const RecordingEvent& e) { out::OutputLine(json_events::Recording(e)); }

void JsonRenderer::Replayed(const ReplayEvent& e) { out::OutputLine(json_events::Replay(e)); }

void JsonRenderer::StationOpened(const StationEvent& e) {
  out::OutputLine(json_events::Station(e));
}

void JsonRenderer::Arrived(const UnitEvent& e) { out::OutputLine(json_events::Arrived(e)); }

void JsonRenderer::Left(const UnitEvent& e) { out::OutputLine(json_events::Left(e)); }
