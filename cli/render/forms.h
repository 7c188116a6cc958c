// The output forms a command's options ask for, as one Renderer that hands
// each value to each form in turn: the board (when drawn), JSON (--json),
// then the plain lines, which every command has. The board comes first so
// that it is closed before the last lines, which go below it.
#pragma once

#include <memory>
#include <vector>

#include "arguments.h"
#include "plain_renderer.h"
#include "renderer.h"

class Forms final : public Renderer {
 public:
  explicit Forms(const Arguments& args);
  ~Forms() override;

  // A board may be drawn: standard error is a terminal that takes escapes,
  // and neither --json nor --quiet was given.
  bool BoardWanted() const;
  // Draws the command's runs on a board from now on (an upgrade's devices,
  // or the station's); nothing when no board is wanted.
  void OpenBoard();
  bool BoardOpen() const { return board_ != nullptr; }

  void Fault(const FaultEvent& e) override;
  void Concluded(const Verdict& v) override;
  void Help(const char* usage) override;
  void Version(const VersionFacts& facts) override;
  void Listed(const Listing& listing) override;
  void Products(const ProductList& list) override;
  void Waiting(const WaitingEvent& e) override;
  void Chosen(size_t runs) override;
  void Started(const StartEvent& e) override;
  void Progressed(const ProgressEvent& e) override;
  void Finished(const ResultEvent& e) override;
  void Recorded(const RecordingEvent& e) override;
  void Replayed(const ReplayEvent& e) override;
  void StationOpened(const StationEvent& e) override;
  void Arrived(const UnitEvent& e) override;
  void Left(const UnitEvent& e) override;
  void Counted(const CountsEvent& e) override;

 private:
  template <typename Call>
  void Each(Call call) {
    for (Renderer* form : order_) call(*form);
  }
  void Order();

  const Arguments& args_;
  std::unique_ptr<Renderer> board_;
  std::unique_ptr<Renderer> json_;
  PlainRenderer plain_;
  std::vector<Renderer*> order_;
};
