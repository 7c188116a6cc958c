// Writing to the terminal from several threads: whole lines under one lock,
// JSON string escaping, and the verbose report log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace out {

// Standard error, one whole line (the newline is added).
void ErrorLine(std::string_view line);
// Standard output, one whole line.
void OutputLine(std::string_view line);
// Redraws the progress line on a terminal (carriage return, no newline).
void ProgressLine(std::string_view line);
// Ends a progress line drawn before, so the next line starts clean.
void EndProgressLine();

bool StderrIsTerminal();

std::string Utf8(std::u16string_view text);
std::string JsonString(std::string_view text);

// "12.345 > 26 00 00 ..." for a report sent ('>') or received ('<').
void LogReport(bool outgoing, const uint8_t* report, int length);

}  // namespace out
