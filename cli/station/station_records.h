// The station's records of a unit it did not write: a refusal, and the
// result "unknown" of a unit an earlier run left without one, as values
// (outcome/events.h) the log keeps and the forms draw.
#pragma once

#include <string>

#include "app/station.h"
#include "base/json_text.h"
#include "outcome/events.h"

// What ties the unit's records to it and to this station (the host's name).
UnitFacts UnitFactsOf(const StationUnit& unit, const std::string& host);

// A unit refused without a report sent to it.
ResultEvent RefusedResult(const StationUnit& unit, const char* reason, const ImageFacts& image,
                          const std::string& host);

// The result "unknown" of a unit whose start record `start` has no result.
ResultEvent UnknownResult(const base::FlatJsonObject& start, const std::string& host);
