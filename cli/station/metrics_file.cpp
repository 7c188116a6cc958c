/*
 * Counts the station's outcomes and renders them as Prometheus text. Each event method updates its
 * figure and sets the changed flag; Text() only reads, so the caller clears the flag with
 * MarkWritten once the text is stored. The flag starts out true, so the zero counts are due for
 * writing before any unit arrives.
 */
#include "metrics_file.h"

#include <chrono>
#include <cstdio>

namespace {

double NowSeconds() {
  using namespace std::chrono;
  // Counted in whole milliseconds and divided by a double, so the fraction is kept: 1500 ms give
  // 1.5.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

// The HELP and TYPE lines of one metric; they go before its samples, and the name must be the same
// in both.
void Family(std::string& text, const char* name, const char* type, const char* help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += ' ';
  text += type;
  text += '\n';
}

void Sample(std::string& text, const char* name, const std::string& labels, double value) {
  char number[48];
  // Fifteen significant digits hold a present Unix time to the millisecond (ten digits and three
  // decimals), and print whole numbers below 10^15 without an exponent. The default of six digits
  // would round such a time.
  std::snprintf(number, sizeof number, "%.15g", value);
  text += name;
  text += labels;
  text += ' ';
  text += number;
  text += '\n';
}

// Reason codes are the tool's own (letters and dashes): nothing to escape.
std::string Reason(const std::string& reason) { return "{reason=\"" + reason + "\"}"; }

}  // namespace

StationMetrics::StationMetrics() : startSeconds_(NowSeconds()) {}

void StationMetrics::Complete() {
  ++complete_;
  lastSuccessSeconds_ = NowSeconds();
  changed_ = true;
}

void StationMetrics::Failed(const std::string& reason) {
  // A reason seen for the first time starts at 0 and becomes 1 here; no sample exists for it
  // before that.
  ++failed_[reason];
  changed_ = true;
}

void StationMetrics::Refused(const std::string& reason) {
  ++refused_[reason];
  changed_ = true;
}

void StationMetrics::Unknown() {
  ++unknown_;
  changed_ = true;
}

void StationMetrics::InProgress(size_t units) {
  // A gauge set to the value it already has is no change, so repeated calls do not cause the file
  // to be written again.
  if (units == inProgress_) return;
  inProgress_ = units;
  changed_ = true;
}

std::string StationMetrics::Text() const {
  std::string text;
  Family(text, "tarnix_station_units_complete_total", "counter",
         "Units written complete since the station started.");
  Sample(text, "tarnix_station_units_complete_total", "", static_cast<double>(complete_));
  Family(text, "tarnix_station_units_failed_total", "counter",
         "Units whose upgrade failed since the station started, by reason.");
  // One sample for each reason, in the map's sorted order, so the output is stable. With no
  // failures yet, the family has its HELP and TYPE lines and no sample.
  for (const auto& [reason, n] : failed_) {
    Sample(text, "tarnix_station_units_failed_total", Reason(reason), static_cast<double>(n));
  }
  Family(text, "tarnix_station_units_refused_total", "counter",
         "Units refused without a report sent (--once-per-serial), by reason.");
  for (const auto& [reason, n] : refused_) {
    Sample(text, "tarnix_station_units_refused_total", Reason(reason), static_cast<double>(n));
  }
  Family(text, "tarnix_station_units_unknown_total", "counter",
         "Units an earlier run of the station was writing when it stopped without a word.");
  Sample(text, "tarnix_station_units_unknown_total", "", static_cast<double>(unknown_));
  Family(text, "tarnix_station_units_in_progress", "gauge", "Units being written now.");
  Sample(text, "tarnix_station_units_in_progress", "", static_cast<double>(inProgress_));
  Family(text, "tarnix_station_last_success_timestamp_seconds", "gauge",
         "When the last unit was written complete (Unix time; 0: none yet).");
  Sample(text, "tarnix_station_last_success_timestamp_seconds", "", lastSuccessSeconds_);
  Family(text, "tarnix_station_start_time_seconds", "gauge",
         "When the station started (Unix time): the counters count from then.");
  Sample(text, "tarnix_station_start_time_seconds", "", startSeconds_);
  return text;
}
