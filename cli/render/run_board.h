// The board of an upgrade's runs on a terminal: one row a device, its bar
// redrawn in place while it is written, then its result word. Lines the
// other forms print go above it (output.h).
#pragma once

#include <cstdint>
#include <unordered_map>

#include "board_row.h"
#include "renderer.h"

class RunBoard final : public Renderer {
 public:
  void Chosen(size_t runs) override;
  void Started(const StartEvent& e) override;
  void Progressed(const ProgressEvent& e) override;
  void Finished(const ResultEvent& e) override;
  void Concluded(const Verdict& v) override;

 private:
  std::unordered_map<uint64_t, BoardRowFigures> rows_;  // by run: as last drawn
};
