/*
 * Fans each event out to the open output forms. The constructor decides on JSON once, while a
 * board may join later through OpenBoard; both paths end in Order, which rebuilds the list of raw
 * pointers that Each walks. The forms themselves are owned by the members, so the list must be
 * rebuilt whenever one of them is created.
 */
#include "forms.h"

#include "json_renderer.h"
#include "output.h"
#include "run_board.h"
#include "station_board.h"

// The plain form is a member and exists from the start; json_ stays null without --json, and Order
// skips null forms.
Forms::Forms(const Arguments& args) : args_(args), plain_(args) {
  if (args.json) json_ = std::make_unique<JsonRenderer>(args);
  Order();
}

Forms::~Forms() = default;

void Forms::Order() {
  order_.clear();
  if (board_) order_.push_back(board_.get());
  if (json_) order_.push_back(json_.get());
  order_.push_back(&plain_);
}

bool Forms::BoardWanted() const { return !args_.json && !args_.quiet && out::StderrIsTerminal(); }

void Forms::OpenBoard() {
  // A second call does nothing, so the board keeps the rows it already has.
  if (board_ || !BoardWanted()) return;
  if (args_.command == Arguments::Command::kStation) {
    board_ = std::make_unique<StationBoard>();
  } else {
    board_ = std::make_unique<RunBoard>();
  }
  // The plain form has to know before the next event, or it would print progress lines beside the
  // board. Order replaces the list, so this must not be called from within an event that Each is
  // still handing round.
  plain_.BoardShown();
  Order();
}

void Forms::Fault(const FaultEvent& e) {
  Each([&](Renderer& r) { r.Fault(e); });
}
void Forms::Concluded(const Verdict& v) {
  Each([&](Renderer& r) { r.Concluded(v); });
}
void Forms::Help(const char* usage) {
  Each([&](Renderer& r) { r.Help(usage); });
}
void Forms::Version(const VersionFacts& facts) {
  Each([&](Renderer& r) { r.Version(facts); });
}
void Forms::Listed(const Listing& listing) {
  Each([&](Renderer& r) { r.Listed(listing); });
}
void Forms::Products(const ProductList& list) {
  Each([&](Renderer& r) { r.Products(list); });
}
void Forms::Waiting(const WaitingEvent& e) {
  Each([&](Renderer& r) { r.Waiting(e); });
}
void Forms::Chosen(size_t runs) {
  Each([&](Renderer& r) { r.Chosen(runs); });
}
void Forms::Started(const StartEvent& e) {
  Each([&](Renderer& r) { r.Started(e); });
}
void Forms::Progressed(const ProgressEvent& e) {
  Each([&](Renderer& r) { r.Progressed(e); });
}
void Forms::Finished(const ResultEvent& e) {
  Each([&](Renderer& r) { r.Finished(e); });
}
void Forms::Recorded(const RecordingEvent& e) {
  Each([&](Renderer& r) { r.Recorded(e); });
}
void Forms::Replayed(const ReplayEvent& e) {
  Each([&](Renderer& r) { r.Replayed(e); });
}
void Forms::StationOpened(const StationEvent& e) {
  Each([&](Renderer& r) { r.StationOpened(e); });
}
void Forms::Arrived(const UnitEvent& e) {
  Each([&](Renderer& r) { r.Arrived(e); });
}
void Forms::Left(const UnitEvent& e) {
  Each([&](Renderer& r) { r.Left(e); });
}
void Forms::Counted(const CountsEvent& e) {
  Each([&](Renderer& r) { r.Counted(e); });
}
