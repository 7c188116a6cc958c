// An output form of the command line: what it draws of each value a command
// decides (outcome/events.h, outcome/verdict.h). The forms are plain lines
// (plain_renderer.h), JSON (json_renderer.h) and the board on a terminal
// (run_board.h, station_board.h); forms.h chooses those a command's options
// ask for and hands each value to each of them. A new output form is one
// new Renderer; every call has a default that draws nothing.
//
// Every call comes on the command's thread, in the order the command
// decided; a form never decides an outcome, it draws one.
#pragma once

#include <vector>

#include "outcome/events.h"
#include "outcome/verdict.h"

class Renderer {
 public:
  virtual ~Renderer() = default;

  // Any command.
  virtual void Fault(const FaultEvent&) {}
  // The command's end; the last call.
  virtual void Concluded(const Verdict&) {}

  // --help, --version, list, list --supported.
  virtual void Help(const char* /*usage*/) {}
  virtual void Version(const VersionFacts&) {}
  virtual void Listed(const Listing&) {}
  virtual void Products(const ProductList&) {}

  // upgrade and station.
  virtual void Waiting(const WaitingEvent&) {}
  // An upgrade's devices are chosen: `runs` of them, numbered 1 to runs.
  virtual void Chosen(size_t /*runs*/) {}
  virtual void Started(const StartEvent&) {}
  virtual void Progressed(const ProgressEvent&) {}
  virtual void Finished(const ResultEvent&) {}
  virtual void Recorded(const RecordingEvent&) {}
  virtual void Replayed(const ReplayEvent&) {}

  // station.
  virtual void StationOpened(const StationEvent&) {}
  virtual void Arrived(const UnitEvent&) {}
  virtual void Left(const UnitEvent&) {}
  virtual void Counted(const CountsEvent&) {}
};
