// The station's counters for a monitor that reads files (node_exporter's
// textfile collector): Prometheus text format, the file replaced whole, so
// a scrape never reads half of it. Counters count from the station's start;
// the start time tells a monitor when they began again.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class StationMetrics {
 public:
  StationMetrics();

  void Complete();
  void Failed(const std::string& reason);
  void Refused(const std::string& reason);
  void Unknown();
  void InProgress(size_t units);

  // The whole file.
  std::string Text() const;
  // True when something changed since the last MarkWritten.
  bool Changed() const { return changed_; }
  void MarkWritten() { changed_ = false; }

 private:
  double startSeconds_ = 0;
  uint64_t complete_ = 0;
  uint64_t unknown_ = 0;
  std::map<std::string, uint64_t> failed_;   // by reason
  std::map<std::string, uint64_t> refused_;  // by reason
  size_t inProgress_ = 0;
  double lastSuccessSeconds_ = 0;
  bool changed_ = true;
};
