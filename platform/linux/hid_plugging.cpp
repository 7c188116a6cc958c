/*
 * Builds the string that identifies one plugging from the last part of a node's "device" link and
 * the boot ID. The caller passes the ID in, normally from BootId, and PluggingOfNode accepts the
 * link's name only if IsHidDeviceName does. A bad link or name gives an empty string, while an
 * empty boot ID leaves the bare name.
 */
#include "platform/linux/hid_plugging.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/text.h"

namespace platform::linux_hid {
namespace {

// "0003:1209:0023.000A": hex digits, three colons' worth of parts and a dot.
bool IsHidDeviceName(const std::string& name) {
  // The example above has 19 characters; the upper bound leaves room for a longer counter.
  if (name.size() < 16 || name.size() > 32) return false;
  int colons = 0;
  int dots = 0;
  for (char c : name) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (c == ':') {
      ++colons;
    } else if (c == '.') {
      ++dots;
    } else if (!hex) {
      return false;
    }
  }
  return colons == 2 && dots == 1;
}

std::string ReadBootId() {
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[64];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n <= 0) return {};
  std::string id(text, static_cast<size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  // A UUID: 36 characters of hex digits and dashes.
  if (id.size() != 36 || id.find_first_not_of("0123456789abcdef-") != std::string::npos) return {};
  return id;
}

}  // namespace

std::u16string PluggingOfNode(const std::string& sysClassRoot, const std::string& nodeName,
                              const std::string& bootId) {
  char target[256];
  const std::string link = sysClassRoot + "/" + nodeName + "/device";
  // readlink writes no terminating zero, so the length must come from n.
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  const std::string path(target, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!IsHidDeviceName(name)) return {};
  return base::Utf8ToUtf16(bootId.empty() ? name : bootId + "/" + name);
}

const std::string& BootId() {
  // Initialised once, even with several threads calling; a failed read stays empty until the
  // process ends.
  static const std::string id = ReadBootId();
  return id;
}

}  // namespace platform::linux_hid
