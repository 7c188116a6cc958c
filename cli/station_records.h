// The station's records: its start and result events as --json writes them
// and as its log keeps them (docs/json-output.md), with the fields that tie
// them to a unit and a station; and the plain line a result gets on standard
// output without --json.
#pragma once

#include <string>

#include "app/station.h"
#include "base/json_text.h"
#include "json_writer.h"
#include "upgrade_job.h"

// unit, plugging, station (the host's name) and tool_version.
void AddUnit(JsonLine& line, const StationUnit& unit, const std::string& host);

// The English of a refusal's reason.
std::string RefusalDetail(const StationUnit& unit, const char* reason);

// A unit refused without a report sent to it.
JsonLine RefusedEvent(const StationUnit& unit, const char* reason, const Image& image,
                      const std::string& host);

// The result "unknown" of a unit whose start record `start` has no result.
JsonLine UnknownEvent(const base::FlatJsonObject& start, const std::string& host);

// "TIME RESULT PATH VID:PID serial=S location=L ..." from a result record.
std::string PlainResult(const std::string& record);
