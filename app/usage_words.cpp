/*
 * Each function copies its view into a new string, since a view cannot be joined to a literal
 * directly; the result outlives the argument's storage.
 */
#include "app/usage_words.h"

std::string UnknownOptionError(std::string_view option) {
  return "unknown option '" + std::string(option) + "'";
}

std::string UnexpectedArgumentError(std::string_view argument) {
  return "unexpected argument '" + std::string(argument) + "'";
}

std::string OptionTakesNoValueError(std::string_view option) {
  return "option " + std::string(option) + " takes no value";
}

std::string TryHelpLine(std::string_view program) {
  return "Try '" + std::string(program) + " --help'.";
}
