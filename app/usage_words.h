// The words of a usage error, the same in every program of the tool: what was
// wrong with the arguments, and where to look next.
#pragma once

#include <string>
#include <string_view>

// "unknown option '--bogus'"
std::string UnknownOptionError(std::string_view option);
// "unexpected argument 'bogus'"
std::string UnexpectedArgumentError(std::string_view argument);
// "option --help takes no value"
std::string OptionTakesNoValueError(std::string_view option);
// "Try 'tarnix-upgrade --help'."
std::string TryHelpLine(std::string_view program);
