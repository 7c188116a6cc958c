// The plain form: lines in English on standard error (each run's start and
// result, progress every tenth where no board shows it, the station's
// events, explanations, the last line), a station's results and list's
// devices on standard output. --quiet leaves the last line and the faults;
// a station whose board is drawn leaves its events to the board.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "arguments.h"
#include "renderer.h"

class PlainRenderer final : public Renderer {
 public:
  explicit PlainRenderer(const Arguments& args) : args_(args) {}

  // A board is drawn: progress is on it, and a station's events too.
  void BoardShown() { board_ = true; }

  void Fault(const FaultEvent& e) override;
  void Concluded(const Verdict& v) override;
  void Help(const char* usage) override;
  void Version(const VersionFacts& facts) override;
  void Listed(const Listing& listing) override;
  void Products(const ProductList& list) override;
  void Waiting(const WaitingEvent& e) override;
  void Started(const StartEvent& e) override;
  void Progressed(const ProgressEvent& e) override;
  void Finished(const ResultEvent& e) override;
  void Recorded(const RecordingEvent& e) override;
  void Replayed(const ReplayEvent& e) override;
  void StationOpened(const StationEvent& e) override;
  void Arrived(const UnitEvent& e) override;
  void Left(const UnitEvent& e) override;

 private:
  bool Station() const { return args_.command == Arguments::Command::kStation; }
  // A line of the runs' events on standard error: a station's only where no
  // board shows them.
  void EventLine(const std::string& text) const;

  const Arguments& args_;
  bool board_ = false;
  bool waitShown_ = false;
  size_t waitPresentShown_ = 0;
  std::unordered_map<uint64_t, int32_t> lastTenth_;  // by run: the tenth last told
};
