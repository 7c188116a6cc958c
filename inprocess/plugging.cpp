#include "inprocess/plugging.h"

#include <cstdio>
#include <random>

#include "inprocess/in_process_device.h"

namespace inprocess {

const std::string& ProgramPluggingPrefix() {
  static const std::string prefix = [] {
    std::random_device source;
    const uint64_t value = (static_cast<uint64_t>(source()) << 32) ^ source();
    char text[32];
    std::snprintf(text, sizeof text, "emu-%016llx", static_cast<unsigned long long>(value));
    return std::string(text);
  }();
  return prefix;
}

std::string PluggingOf(const InProcessDevice& device) {
  // The bus gives every device it adds a plugging of its own; one made
  // without a bus has its number.
  const auto& given = device.Plugging();
  std::string text = given ? *given : ProgramPluggingPrefix() + "-" + std::to_string(device.Number());
  const uint32_t pluggings = device.Pluggings();
  if (pluggings > 1) {
    text += '.';
    text += std::to_string(pluggings);
  }
  return text;
}

}  // namespace inprocess
