// Fuzzes the cut of the short instance identifier out of a device path, on
// arbitrary UTF-16 text (pairs of input bytes, lone surrogates included).
// Invariants: the result is "0" or at most 7 units long; it holds no '#'; a
// result other than "0" sits in the path right after a '&' that follows the
// second-to-last '#', before the last '#'; and it equals a plain reference
// reading of the rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/enumerate.h"

namespace {

[[noreturn]] void Defect(const char* what) {
  std::fprintf(stderr, "fuzz_instance_id: %s\n", what);
  std::abort();
}

// The rule, read literally: the piece between the last two '#', the (at most)
// 7 units after its first '&'.
std::u16string Reference(const std::u16string& path) {
  long last = -1, previous = -1;
  for (long i = 0; i < static_cast<long>(path.size()); ++i) {
    if (path[static_cast<size_t>(i)] == u'#') {
      previous = last;
      last = i;
    }
  }
  if (previous < 0) return u"0";
  for (long i = previous + 1; i < last; ++i) {
    if (path[static_cast<size_t>(i)] == u'&') {
      const long begin = i + 1;
      const long count = std::min<long>(7, last - begin);
      return path.substr(static_cast<size_t>(begin), static_cast<size_t>(count));
    }
  }
  return u"0";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string path;
  path.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) {
    path.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  const std::u16string id = InstanceIdFromPath(path);
  if (id != u"0" && id.size() > 7) Defect("longer than 7 units");
  if (id.find(u'#') != std::u16string::npos) Defect("holds a '#'");
  if (id != Reference(path)) Defect("differs from the rule");
  if (id != u"0") {
    const size_t last = path.rfind(u'#');
    const size_t previous = path.rfind(u'#', last - 1);
    const size_t amp = path.find(u'&', previous);
    if (amp == std::u16string::npos || amp > last || path.compare(amp + 1, id.size(), id) != 0) {
      Defect("not where the rule puts it");
    }
  }
  return 0;
}
