// The JSON form (--json): one JSON object a line on standard output, each
// event as json_events.h builds it.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "arguments.h"
#include "renderer.h"

class JsonRenderer final : public Renderer {
 public:
  explicit JsonRenderer(const Arguments& args) : args_(args) {}

  void Concluded(const Verdict& v) override;
  void Listed(const Listing& listing) override;
  void Products(const ProductList& list) override;
  void Started(const StartEvent& e) override;
  void Progressed(const ProgressEvent& e) override;
  void Finished(const ResultEvent& e) override;
  void Recorded(const RecordingEvent& e) override;
  void Replayed(const ReplayEvent& e) override;
  void StationOpened(const StationEvent& e) override;
  void Arrived(const UnitEvent& e) override;
  void Left(const UnitEvent& e) override;

 private:
  const Arguments& args_;
  std::unordered_map<uint64_t, int32_t> lastPercent_;  // by run: a percent is told once
};
