// How many terminal columns a UTF-8 text takes, and cutting it to a number of
// columns without splitting a character: a CJK or emoji character takes two
// columns, a combining mark none, most others one. The board's rows are cut
// by these, never by bytes.
#pragma once

#include <string>
#include <string_view>

int CodePointWidth(char32_t cp);
int DisplayWidth(std::string_view utf8);

// The longest start of `utf8` that takes at most `columns` columns.
std::string KeepStart(std::string_view utf8, int columns);
// `utf8` when it fits `columns`; else "..." and the longest end of it that
// fits the columns left (the end is where paths and serial numbers differ).
std::string KeepEnd(std::string_view utf8, int columns);
