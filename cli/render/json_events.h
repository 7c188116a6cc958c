// Every JSON event of the command line, built here and nowhere else
// (docs/json-output.md): the JSON form prints them, and the station's log
// keeps its start and result records as these same lines.
#pragma once

#include <string>

#include "arguments.h"
#include "outcome/events.h"
#include "outcome/verdict.h"

namespace json_events {

std::string Start(const StartEvent& e);
std::string Progress(const ProgressEvent& e);
std::string Result(const ResultEvent& e);
std::string Recording(const RecordingEvent& e);
std::string Replay(const ReplayEvent& e);
std::string Device(const ::Device& d);
std::string Product(const ProductList& list, const ProductList::Product& product);
std::string Station(const StationEvent& e);
std::string Arrived(const UnitEvent& e);
std::string Left(const UnitEvent& e);
// The summary that upgrade and station end --json with.
std::string Summary(const Verdict& v, bool station);

}  // namespace json_events
