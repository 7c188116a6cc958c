// uhid-device: virtual Tarnix devices for the VM test stage, on two transports.
//   uhid:   the kernel's uhid interface; hid-generic binds to the device and
//           hidraw gives it a /dev/hidrawN node (no USB below it).
//   gadget: the device side of a USB HID gadget function, /dev/hidgN; the host
//           side is the real USB stack (dummy_hcd, usbhid, hidraw).
// Either way the upgrade tool under test talks to a /dev/hidrawN node exactly
// as it would to hardware.
//
// Build: g++ -std=c++20 -O2 -static -o uhid-device uhid-device.cpp
// One static file on purpose: its own wire constants and checksum check the tool's.
//
// ---------------------------------------------------------------------------
// Usage
//
//   uhid-device [GLOBAL OPTIONS] --dev VVVV:PPPP [DEVICE OPTIONS] [--dev ...]
//   uhid-device rtt [--count N] NODE      (also run as "uhid-rtt")
//   uhid-device now                        monotonic clock, seconds
//   uhid-device pattern SIZE SEED FILE     deterministic pseudo-random file
//
// Global options (before the first --dev):
//   --seed N          seed of the fault generator (default 1); device i draws
//                     from its own stream derived from (N, i), so a run is
//                     reproducible whatever the other devices do
//   --ready FILE      once every device has its hidraw node, write FILE with one
//                     "INDEX NODE" line per device (written atomically)
//   --verbose         log every request and answer on stderr
//
// Device options (apply to the --dev they follow; VVVV and PPPP are hex):
//   --name STR  --phys STR  --uniq STR
//                     uhid: HID name, physical location and unique id (serial
//                     number). Defaults: "Tarnix VM device I",
//                     "usb-uhid-vm.0-I/input0", "TXVM000I" (I = index + 1).
//                     Two devices with one location but for the "/inputN"
//                     part are two interfaces of one physical device.
//                     gadget: the uniq and phys that find its hidraw node (the
//                     serial number, and the end of HID_PHYS, e.g. "/input1").
//   --no-serial       uhid: no unique id at all (HID_UNIQ empty)
//   --gadget NODE     use the gadget function at NODE (/dev/hidgN) instead of
//                     uhid; the gadget itself is made by gadget-setup.sh
//   --udc FILE NAME   gadget: its UDC attribute and controller name, for the
//                     unplug fault (writing "" to FILE unplugs, NAME plugs in)
//   --image FILE      write the reassembled image to FILE when the device is
//                     unplugged and at exit
//
// Faults, in the emulator's words and with its counting rule: reports are
// counted from 0 per device, one for each report that reaches it (valid or
// not), in arrival order.
//   --FAULT WHEN      WHEN = RATE (0..1) | @N (report N) | @N-M (N to M)
//                     | @N+ (N and every one after); a fault given several
//                     times fires when any of its rules does
//     FAULT is one of
//       drop          no answer (drop @N+: a device that goes dead)
//       late          answer --late-ms later (default 300)
//       dup           answer twice
//       badsum        answer with a corrupted checksum
//       badstatus     answer with byte 3 not 0xFF (checksum valid)
//       wrongcmd      answer with the command code of another answer
//       unsolicited   send a well-formed report nobody asked for before the answer
//       garbage       send 40 random bytes (bad checksum) before the answer
//       unplug        on this report (not answered) the device goes away
//       stall         this report is answered, then the device reads no more
//                     reports (gadget: its OUT endpoint fills up and the
//                     host's writes block; uhid never blocks a write)
//       reject        a data block is answered with byte 3 = 0x00 and not
//                     stored (badstatus: the same answer about a stored block)
//   --late-ms MS      delay of a late answer
//   --dup-ms MS       a repeated answer's second copy comes MS after the first
//   --echo KIND       what answers carry in bytes 1-2, as the emulator's echo=:
//                     index (the request's bytes 1-2, the default), zero,
//                     const:N, swapped, plus1 (the index + 1) or random
//   --noecho          --echo zero: answers carry zeros in bytes 1-2 instead of the request's
//   --fill KIND       what answers carry in bytes 4-38, as the emulator's fill=:
//                     zero (the default), request (the request's bytes 4-38)
//                     or random
//   --replug-ms MS    after the first unplug, plug the device in again MS later
//   --burst K         at most K consecutive requests get faults of the answer
//                     kinds above (0: no limit, the default): with K=1 every
//                     fault is recoverable by a host that sends each request
//                     up to twice. This one is the stage's own.
// (The emulator's writefail, appear-ms, noattr, openfail and pending are the
// host side's failures: a device program cannot make them.)
//
// SIGUSR1 takes a snapshot: every device writes its image and prints its
// summary line (event "snapshot"), then starts counting afresh (counters,
// report numbers and the download all start again), still plugged in. A
// scenario that reuses a device is judged by its own snapshot.
//
// The program runs until SIGTERM or SIGINT, then unplugs its uhid devices,
// writes the images and prints one summary line per device on stdout:
//   device index=0 id=1209:0023 node=/dev/hidraw0 reports=654 headers=1 data=653
//     distinct=653 expected=653 controls=0 rejected=0 answers=654 withheld=0
//     faults=0 lost=0 unplugs=0 bad_header=0 out_of_range=0 image_size=20864 complete=1
// (one line; "rejected" counts requests with a bad length, checksum or command,
// "refused" the data blocks the reject fault answered 0x00 without storing,
// "withheld" counts valid requests left unanswered, "faults" counts injected
// faults of any kind, "lost" counts header and data answers that a fault
// withheld or corrupted, each of which a correct host must make up for by
// sending that request again, "complete" is 1 when every block of the last
// download arrived). Events are also announced on stdout: "ready", "unplugged",
// "replugged", "stalled".
//
// ---------------------------------------------------------------------------
// Protocol, device side
//
// Every report is 40 bytes in both directions; byte 0 is the command code and
// byte 39 the checksum of bytes 0-38. Requests: 0x26 download header (bytes 6-7
// block count, bytes 8-9 low 16 bits of the image size, big-endian), 0x28 data
// block (bytes 1-2 block index, bytes 4-35 image bytes; the last block carries
// only the remaining bytes), 0x22 control. The answer to a request carries the
// request's code + 1 in byte 0, echoes bytes 1-2, has 0xFF in byte 3 and a
// checksum. A request with a bad checksum or an unknown command is ignored.
//
// Kernel behaviour this program relies on: the device has no report IDs, so a
// host writes 41 bytes to hidraw (a 0x00 report ID and the 40-byte report).
// usbhid drops that 0x00 before the report goes on the wire, so a gadget reads
// 40 bytes; uhid hands over all 41, so the 0x00 is dropped here as usbhid
// would. Output reports sent with HIDIOCSOUTPUT arrive at uhid as
// UHID_SET_REPORT and are treated the same way. Input reports are 40 bytes;
// hidraw read() returns them without a report ID.
// ---------------------------------------------------------------------------

#include <linux/uhid.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kReportSize = 40;
constexpr int kBlockPayload = 32;
constexpr uint8_t kCmdHeader = 0x26;
constexpr uint8_t kCmdData = 0x28;
constexpr uint8_t kCmdControl = 0x22;
constexpr uint8_t kUnsolicitedCmd = 0x41;  // a code no request ever answers
constexpr int64_t kNodeWaitNs = int64_t(10) * 1000000000;

// Vendor-defined collection: usage page 0xFF00, no report IDs, one 40-byte
// input report and one 40-byte output report. gadget-setup.sh writes the same
// bytes into the gadget's report_desc.
const uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,        // Usage (0x01)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x02,        //   Usage (0x02)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x28,        //   Report Count (40)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x03,        //   Usage (0x03)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x28,        //   Report Count (40)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// ---- checksum -------------------------------------------------------------
// r = T[r ^ b] over the bytes, result r ^ 0xFF. T is linear over XOR, so it is
// fully defined by its entries at the powers of two.
struct ChecksumTable {
  uint8_t t[256];
  ChecksumTable() {
    const uint8_t basis[8] = {0x31, 0x62, 0xC4, 0x88, 0x21, 0x73, 0xE6, 0xCC};
    for (int i = 0; i < 256; ++i) {
      uint8_t v = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (i & (1 << bit)) v ^= basis[bit];
      t[i] = v;
    }
  }
};
const ChecksumTable kTable;

uint8_t Checksum(const uint8_t* bytes, int count) {
  uint8_t r = 0;
  for (int i = 0; i < count; ++i) r = kTable.t[r ^ bytes[i]];
  return r ^ 0xFF;
}

void SelfTestChecksum() {
  uint8_t z[39] = {};
  const uint8_t abc[3] = {'a', 'b', 'c'};
  uint8_t a[39] = {};
  a[0] = 0x27;
  a[3] = 0xFF;
  uint8_t b[39] = {};
  b[0] = 0x29;
  b[3] = 0xFF;
  if (Checksum(z, 39) != 0xFF || Checksum(abc, 3) != 0xB9 || Checksum(a, 39) != 0x90 ||
      Checksum(b, 39) != 0x2A) {
    fprintf(stderr, "uhid-device: checksum self-test failed\n");
    exit(3);
  }
}

// ---- time -------------------------------------------------------------------
int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- deterministic randomness -----------------------------------------------
struct Rng {
  uint64_t s;
  uint64_t Next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

// ---- options ------------------------------------------------------------------
enum Kind {
  kDrop,
  kLate,
  kDup,
  kBadSum,
  kBadStatus,
  kWrongCmd,
  kUnsolicited,
  kGarbage,
  kUnplug,
  kStall,
  kReject,
  kKinds
};
const char* const kKindNames[kKinds] = {"drop",    "late",        "dup",     "badsum",
                                        "badstatus", "wrongcmd",  "unsolicited", "garbage",
                                        "unplug",  "stall",       "reject"};
// The kinds that shape an answer; --burst limits these.
bool AnswerFault(int k) { return k != kUnplug && k != kStall; }

// One WHEN of a fault: a rate, or the report indexes first..last.
struct Rule {
  double rate = 0;
  long first = -1, last = -1;
  bool Fires(long index, double draw) const {
    if (first >= 0 && index >= first && index <= last) return true;
    return rate > 0 && draw < rate;
  }
};

struct DeviceConfig {
  uint16_t vid = 0, pid = 0;
  std::string name, phys, uniq, image, gadget, udc_file, udc_name;
  std::vector<Rule> faults[kKinds];
  bool no_serial = false;
  int late_ms = 300;
  int dup_ms = 0;
  int burst = 0;
  int replug_ms = -1;
  enum class Echo { kIndex, kZero, kConst, kSwapped, kPlus1, kRandom } echo = Echo::kIndex;
  uint16_t echo_const = 0;
  enum class Fill { kZero, kRequest, kRandom } fill = Fill::kZero;
};

[[noreturn]] void Usage(const std::string& msg) {
  fprintf(stderr, "uhid-device: %s\n(see the comment at the top of uhid-device.cpp)\n",
          msg.c_str());
  exit(64);
}

long ParseLong(const std::string& s, const char* what) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s.c_str(), &end, 0);
  if (errno || end == s.c_str() || *end) Usage(std::string("bad number for ") + what + ": " + s);
  return v;
}

// WHEN = RATE | @N | @N-M | @N+
Rule ParseWhen(const std::string& s, const std::string& opt) {
  Rule r;
  if (!s.empty() && s[0] == '@') {
    std::string v = s.substr(1);
    if (!v.empty() && v.back() == '+') {
      r.first = ParseLong(v.substr(0, v.size() - 1), opt.c_str());
      r.last = __LONG_MAX__;
    } else if (size_t dash = v.find('-'); dash != std::string::npos) {
      r.first = ParseLong(v.substr(0, dash), opt.c_str());
      r.last = ParseLong(v.substr(dash + 1), opt.c_str());
    } else {
      r.first = r.last = ParseLong(v, opt.c_str());
    }
    if (r.first < 0 || r.last < r.first) Usage("bad report range for " + opt + ": " + s);
    return r;
  }
  char* end = nullptr;
  r.rate = strtod(s.c_str(), &end);
  if (s.empty() || *end || r.rate < 0 || r.rate > 1) Usage("bad rate for " + opt + ": " + s);
  return r;
}

// ---- device state ---------------------------------------------------------------
struct Device {
  int index = 0;
  DeviceConfig cfg;
  int fd = -1;           // /dev/uhid or /dev/hidgN
  bool present = false;  // uhid: created; gadget: its controller bound
  bool stalled = false;  // reads nothing more
  std::string node;
  Rng rng{};
  int consecutive_faulted = 0;
  bool replug_pending = false;
  int64_t replug_at = 0;
  bool replugged_once = false;

  // Reassembly of the current download.
  std::vector<uint8_t> image;
  std::vector<uint8_t> have;  // per block
  long expected_blocks = -1;
  long image_size = 0;

  // Counters.
  long reports = 0, headers = 0, data = 0, controls = 0, rejected = 0;
  long answers = 0, withheld = 0, faults = 0, unplugs = 0, bad_header = 0, out_of_range = 0;
  long lost = 0;  // header/data answers withheld or corrupted by a fault: each needs a resend
  long refused = 0;  // data blocks answered 0x00 and not stored (the reject fault)

  bool IsGadget() const { return !cfg.gadget.empty(); }
  long Distinct() const {
    long n = 0;
    for (uint8_t h : have) n += h;
    return n;
  }
};

struct Pending {
  int64_t due;
  int device;
  int generation;
  uint8_t report[kReportSize];
};

bool g_verbose = false;
std::vector<Device> g_devices;
std::vector<Pending> g_pending;
std::vector<int> g_generation;  // bumped on unplug, so late answers of a gone device are dropped

void Hex(const uint8_t* r, int n, char* out) {
  for (int i = 0; i < n; ++i) sprintf(out + 2 * i, "%02x", r[i]);
}

// ---- transports -------------------------------------------------------------
bool WriteUhidEvent(int fd, const uhid_event& ev) {
  ssize_t n = write(fd, &ev, sizeof ev);
  if (n != ssize_t(sizeof ev)) {
    fprintf(stderr, "uhid-device: write to /dev/uhid failed: %s\n",
            n < 0 ? strerror(errno) : "short write");
    return false;
  }
  return true;
}

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

bool SendInput(Device& d, const uint8_t* report) {
  if (!d.present) return false;
  if (g_verbose) {
    char hex[2 * kReportSize + 1];
    Hex(report, kReportSize, hex);
    fprintf(stderr, "dev%d <- %s\n", d.index, hex);
  }
  if (d.IsGadget()) {
    // The gadget queues one IN report at a time; a write waits for the one
    // before it to be collected, within an interrupt frame.
    ssize_t n = write(d.fd, report, kReportSize);
    if (n != kReportSize && g_verbose)
      fprintf(stderr, "dev%d: hidg write: %s\n", d.index, n < 0 ? strerror(errno) : "short");
    return n == kReportSize;
  }
  uhid_event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = UHID_INPUT2;
  ev.u.input2.size = kReportSize;
  memcpy(ev.u.input2.data, report, kReportSize);
  return WriteUhidEvent(d.fd, ev);
}

bool CreateUhid(Device& d) {
  uhid_event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = UHID_CREATE2;
  snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s",
           d.cfg.name.c_str());
  snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys, "%s",
           d.cfg.phys.c_str());
  snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s",
           d.cfg.uniq.c_str());
  memcpy(ev.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
  ev.u.create2.rd_size = sizeof kReportDescriptor;
  ev.u.create2.bus = 0x03;  // BUS_USB
  ev.u.create2.vendor = d.cfg.vid;
  ev.u.create2.product = d.cfg.pid;
  ev.u.create2.version = 0x0100;
  ev.u.create2.country = 0;
  return WriteUhidEvent(d.fd, ev);
}

// Plugs the device in: uhid makes it, a gadget binds its controller (the
// first time gadget-setup.sh has done that already).
bool PlugIn(Device& d) {
  bool ok = d.IsGadget() ? (d.present || WriteText(d.cfg.udc_file, d.cfg.udc_name + "\n"))
                         : CreateUhid(d);
  if (!ok) return false;
  d.present = true;
  d.node.clear();
  return true;
}

void Unplug(Device& d) {
  if (!d.present) return;
  if (d.IsGadget()) {
    if (!WriteText(d.cfg.udc_file, "\n"))
      fprintf(stderr, "uhid-device: dev%d: cannot unbind %s\n", d.index, d.cfg.udc_file.c_str());
  } else {
    uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_DESTROY;
    WriteUhidEvent(d.fd, ev);
  }
  d.present = false;
  ++g_generation[d.index];
}

std::string ReadFile(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

bool HasLineEndingWith(const std::string& text, const std::string& key, const std::string& tail) {
  size_t pos = text.find(key);
  if (pos == std::string::npos) return false;
  size_t end = text.find('\n', pos);
  std::string value = text.substr(pos + key.size(), end - pos - key.size());
  return value.size() >= tail.size() &&
         value.compare(value.size() - tail.size(), tail.size(), tail) == 0;
}

// The hidraw node appears once the kernel has added the HID device and
// hid-generic has bound to it, some time after the plug-in. Our HID_UNIQ and
// the end of our HID_PHYS identify it among all hidraw devices.
std::string FindNode(const Device& d) {
  DIR* dir = opendir("/sys/class/hidraw");
  if (!dir) return {};
  std::string found;
  char want_id[64];
  snprintf(want_id, sizeof want_id, "HID_ID=0003:%08X:%08X\n", d.cfg.vid, d.cfg.pid);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string ev = ReadFile(std::string("/sys/class/hidraw/") + e->d_name + "/device/uevent");
    if (ev.find("HID_UNIQ=" + d.cfg.uniq + "\n") != std::string::npos &&
        ev.find(want_id) != std::string::npos && HasLineEndingWith(ev, "HID_PHYS=", d.cfg.phys)) {
      found = std::string("/dev/") + e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool WaitNode(Device& d, int64_t timeout_ns) {
  int64_t end = NowNs() + timeout_ns;
  while (NowNs() < end) {
    d.node = FindNode(d);
    if (!d.node.empty() && access(d.node.c_str(), R_OK | W_OK) == 0) return true;
    usleep(2000);
  }
  fprintf(stderr, "uhid-device: dev%d: no hidraw node appeared\n", d.index);
  return false;
}

// ---- what the device keeps ----------------------------------------------------
void WriteImage(const Device& d) {
  if (d.cfg.image.empty()) return;
  std::string tmp = d.cfg.image + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "uhid-device: cannot write %s: %s\n", tmp.c_str(), strerror(errno));
    return;
  }
  if (!d.image.empty()) fwrite(d.image.data(), 1, d.image.size(), f);
  fclose(f);
  rename(tmp.c_str(), d.cfg.image.c_str());
}

// The header carries only the low 16 bits of the size; the block count tells
// which multiple of 65,536 to add (a 65,536-byte image has size field 0 and
// 2048 blocks). The size must fall in the last block.
void StartDownload(Device& d, long blocks, long size16) {
  long size = -1;
  for (long k = 0; k <= 64; ++k) {
    long s = size16 + k * 65536;
    if (blocks > 0 && s > (blocks - 1) * kBlockPayload && s <= blocks * kBlockPayload) {
      size = s;
      break;
    }
  }
  if (size < 0) {
    ++d.bad_header;
    size = blocks * kBlockPayload;
  }
  d.expected_blocks = blocks;
  d.image_size = size;
  d.image.assign(size, 0);
  d.have.assign(blocks, 0);
}

void StoreBlock(Device& d, long index, const uint8_t* payload) {
  if (d.expected_blocks < 0 || index >= d.expected_blocks) {
    ++d.out_of_range;
    return;
  }
  long off = index * kBlockPayload;
  long n = std::min<long>(kBlockPayload, d.image_size - off);
  if (n > 0) memcpy(d.image.data() + off, payload, n);
  d.have[index] = 1;
}

void PrintSummary(const Device& d, const char* event) {
  printf(
      "%s index=%d id=%04x:%04x node=%s reports=%ld headers=%ld data=%ld distinct=%ld expected=%ld "
      "controls=%ld rejected=%ld answers=%ld withheld=%ld faults=%ld lost=%ld unplugs=%ld "
      "bad_header=%ld "
      "out_of_range=%ld refused=%ld image_size=%ld complete=%d\n",
      event, d.index, d.cfg.vid, d.cfg.pid, d.node.empty() ? "-" : d.node.c_str(), d.reports,
      d.headers, d.data, d.Distinct(), d.expected_blocks < 0 ? 0 : d.expected_blocks, d.controls,
      d.rejected, d.answers, d.withheld, d.faults, d.lost, d.unplugs, d.bad_header, d.out_of_range,
      d.refused, d.image_size, d.expected_blocks >= 0 && d.Distinct() == d.expected_blocks ? 1 : 0);
  fflush(stdout);
}

void Queue(Device& d, const uint8_t* report, int64_t delay_ns) {
  Pending p;
  p.due = NowNs() + delay_ns;
  p.device = d.index;
  p.generation = g_generation[d.index];
  memcpy(p.report, report, kReportSize);
  // Keep the queue ordered by due time, stable for equal times.
  auto it = g_pending.begin();
  while (it != g_pending.end() && it->due <= p.due) ++it;
  g_pending.insert(it, p);
}

// ---- one request, step by step ----------------------------------------------------
// The random values of one request, drawn up front in a fixed order, so the
// stream does not depend on which faults are enabled or fire.
struct Draws {
  double fault[kKinds];
  uint8_t garbage[kReportSize];
};

Draws DrawFor(Device& d) {
  Draws r;
  for (double& v : r.fault) v = d.rng.Uniform();
  for (uint8_t& b : r.garbage) b = uint8_t(d.rng.Next());
  return r;
}

bool RuleFires(const Device& d, int kind, long n, const Draws& draws) {
  for (const Rule& r : d.cfg.faults[kind])
    if (r.Fires(n, draws.fault[kind])) return true;
  return false;
}

// Unplug acts on the device, not on its answer: true when it did.
bool Unplugged(Device& d, long n, const Draws& draws) {
  if (!RuleFires(d, kUnplug, n, draws)) return false;
  Unplug(d);
  ++d.unplugs;
  WriteImage(d);
  PrintSummary(d, "unplugged");
  if (d.cfg.replug_ms >= 0 && !d.replugged_once) {
    d.replug_pending = true;
    d.replug_at = NowNs() + int64_t(d.cfg.replug_ms) * 1000000;
  }
  return true;
}

// After this request the device reads nothing more.
void MaybeStall(Device& d, long n, const Draws& draws) {
  if (d.stalled || !RuleFires(d, kStall, n, draws)) return;
  d.stalled = true;
  ++d.faults;
  printf("stalled index=%d report=%ld\n", d.index, n);
  fflush(stdout);
}

// A request TakeRequest takes (right length, checksum and command).
bool WellFormed(const uint8_t* raw, int size) {
  return size == kReportSize && Checksum(raw, kReportSize - 1) == raw[kReportSize - 1] &&
         (raw[0] == kCmdHeader || raw[0] == kCmdData || raw[0] == kCmdControl);
}

// Checks a request and records what it carries; false for one that is
// ignored (bad length, checksum or command). A data block is stored unless
// `store` is false (the reject fault).
bool TakeRequest(Device& d, const uint8_t* raw, int size, bool store) {
  if (size != kReportSize || Checksum(raw, kReportSize - 1) != raw[kReportSize - 1]) {
    ++d.rejected;
    return false;
  }
  switch (raw[0]) {
    case kCmdHeader:
      ++d.headers;
      StartDownload(d, (long(raw[6]) << 8) | raw[7], (long(raw[8]) << 8) | raw[9]);
      return true;
    case kCmdData:
      ++d.data;
      if (store) {
        StoreBlock(d, (long(raw[1]) << 8) | raw[2], raw + 4);
      } else {
        ++d.refused;
      }
      return true;
    case kCmdControl:
      ++d.controls;
      return true;
    default:
      ++d.rejected;
      return false;
  }
}

// Which answer faults fire for request n, within the burst limit.
void ChooseFaults(Device& d, uint8_t cmd, long n, const Draws& draws, bool fire[kKinds]) {
  bool allowed = d.cfg.burst == 0 || d.consecutive_faulted < d.cfg.burst;
  bool any = false;
  for (int k = 0; k < kKinds; ++k) {
    fire[k] = allowed && AnswerFault(k) && RuleFires(d, k, n, draws);
    any = any || fire[k];
  }
  d.consecutive_faulted = any ? d.consecutive_faulted + 1 : 0;
  for (int k = 0; k < kKinds; ++k) d.faults += fire[k];
  // Only a data block can be refused.
  if (cmd != kCmdData) fire[kReject] = false;
  if (cmd != kCmdControl &&
      (fire[kDrop] || fire[kBadSum] || fire[kBadStatus] || fire[kWrongCmd] || fire[kReject]))
    ++d.lost;
}

// Reports sent before the answer: one nobody asked for, and noise.
void SendExtras(Device& d, long n, const bool fire[kKinds], Draws& draws) {
  if (fire[kUnsolicited]) {
    uint8_t u[kReportSize] = {};
    u[0] = kUnsolicitedCmd;
    u[1] = uint8_t(n >> 8);
    u[2] = uint8_t(n);
    u[3] = 0xFF;
    u[39] = Checksum(u, 39);
    SendInput(d, u);
  }
  if (fire[kGarbage]) {
    if (Checksum(draws.garbage, 39) == draws.garbage[39]) draws.garbage[39] ^= 0x5A;
    SendInput(d, draws.garbage);
  }
}

// Bytes that follow from the request (and a salt), so that a rerun gives
// the same "random" answer.
uint32_t RequestHash(const uint8_t* request, uint32_t salt) {
  uint32_t h = 2166136261u ^ salt;
  for (int i = 0; i < 39; ++i) h = (h ^ request[i]) * 16777619u;
  return h;
}

void BuildAnswer(const Device& d, const uint8_t* request, const bool fire[kKinds], uint8_t* a) {
  const uint8_t cmd = request[0];
  memset(a, 0, kReportSize);
  a[0] = uint8_t(cmd + 1);
  const uint16_t index = uint16_t(request[1] << 8 | request[2]);
  uint16_t echo = 0;
  switch (d.cfg.echo) {
    case DeviceConfig::Echo::kIndex: echo = index; break;
    case DeviceConfig::Echo::kZero: break;
    case DeviceConfig::Echo::kConst: echo = d.cfg.echo_const; break;
    case DeviceConfig::Echo::kSwapped: echo = uint16_t(request[2] << 8 | request[1]); break;
    case DeviceConfig::Echo::kPlus1: echo = uint16_t(index + 1); break;
    case DeviceConfig::Echo::kRandom: {
      const uint32_t h = RequestHash(request, 0);
      echo = uint16_t(h ^ (h >> 16));
      break;
    }
  }
  a[1] = uint8_t(echo >> 8);
  a[2] = uint8_t(echo);
  switch (d.cfg.fill) {
    case DeviceConfig::Fill::kZero: break;
    case DeviceConfig::Fill::kRequest: memcpy(a + 4, request + 4, 35); break;
    case DeviceConfig::Fill::kRandom:
      for (int i = 4; i < 39; ++i) a[i] = uint8_t(RequestHash(request, uint32_t(i)) >> 8);
      break;
  }
  a[3] = 0xFF;
  if (fire[kBadStatus] || fire[kReject]) a[3] = 0x00;
  if (fire[kWrongCmd]) a[0] = cmd == kCmdData ? uint8_t(kCmdHeader + 1) : uint8_t(kCmdData + 1);
  a[39] = Checksum(a, 39);
  if (fire[kBadSum]) a[39] ^= 0xA5;
}

void SendAnswer(Device& d, const uint8_t* a, const bool fire[kKinds]) {
  int copies = fire[kDup] ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    // A repeated answer's second copy may come --dup-ms after the first.
    const int64_t delay_ms = (fire[kLate] ? d.cfg.late_ms : 0) + (i == 1 ? d.cfg.dup_ms : 0);
    if (delay_ms > 0) {
      Queue(d, a, delay_ms * 1000000);
    } else {
      SendInput(d, a);
    }
    ++d.answers;
  }
}

void HandleRequest(Device& d, const uint8_t* raw, int size) {
  const long n = d.reports++;
  // usbhid strips the 0x00 report ID of a device without report IDs; uhid
  // passes it through, so strip it here.
  if (!d.IsGadget() && size > 0 && raw[0] == 0x00) {
    ++raw;
    --size;
  }
  if (g_verbose) {
    char hex[2 * 4096 + 1];
    Hex(raw, std::min(size, 4096), hex);
    fprintf(stderr, "dev%d -> #%ld %s\n", d.index, n, hex);
  }
  Draws draws = DrawFor(d);
  if (Unplugged(d, n, draws)) return;
  MaybeStall(d, n, draws);
  // The answer's faults are chosen first: a refused block is not stored.
  bool fire[kKinds] = {};
  if (WellFormed(raw, size)) ChooseFaults(d, raw[0], n, draws, fire);
  if (!TakeRequest(d, raw, size, !fire[kReject])) return;
  SendExtras(d, n, fire, draws);
  if (fire[kDrop]) {
    ++d.withheld;
    return;
  }
  uint8_t a[kReportSize];
  BuildAnswer(d, raw, fire, a);
  SendAnswer(d, a, fire);
}

// ---- what arrives on a transport -------------------------------------------------
void HandleUhidEvent(Device& d) {
  uhid_event ev;
  ssize_t n = read(d.fd, &ev, sizeof ev);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR)
      fprintf(stderr, "uhid-device: read: %s\n", strerror(errno));
    return;
  }
  switch (ev.type) {
    case UHID_OUTPUT:
      if (ev.u.output.rtype == UHID_OUTPUT_REPORT)
        HandleRequest(d, ev.u.output.data, ev.u.output.size);
      break;
    case UHID_SET_REPORT: {
      uhid_event reply;
      memset(&reply, 0, sizeof reply);
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = ev.u.set_report.id;
      reply.u.set_report_reply.err = ev.u.set_report.rtype == UHID_OUTPUT_REPORT ? 0 : EIO;
      WriteUhidEvent(d.fd, reply);
      if (ev.u.set_report.rtype == UHID_OUTPUT_REPORT)
        HandleRequest(d, ev.u.set_report.data, ev.u.set_report.size);
      break;
    }
    case UHID_GET_REPORT: {
      // The device has no feature reports and no polled input reports.
      uhid_event reply;
      memset(&reply, 0, sizeof reply);
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = ev.u.get_report.id;
      reply.u.get_report_reply.err = EIO;
      WriteUhidEvent(d.fd, reply);
      break;
    }
    default:  // START, STOP, OPEN, CLOSE: nothing to do
      break;
  }
}

// One OUT report, as the host's usbhid put it on the wire.
void HandleGadgetReport(Device& d) {
  uint8_t buf[64];
  ssize_t n = read(d.fd, buf, sizeof buf);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR)
      fprintf(stderr, "uhid-device: hidg read: %s\n", strerror(errno));
    return;
  }
  HandleRequest(d, buf, int(n));
}

void HandleInput(Device& d) {
  if (d.IsGadget()) {
    HandleGadgetReport(d);
  } else {
    HandleUhidEvent(d);
  }
}

// ---- rtt mode -------------------------------------------------------------------
// Raw round trips against a clean device: one header and COUNT-1 data blocks,
// each a 41-byte write and a 40-byte read on hidraw, the same exchange an upgrade
// makes, with no logic in between. This is the floor an upgrade tool can reach.
void BuildRttRequest(long i, long blocks, uint8_t* r) {
  if (i == 0) {
    long size = blocks * kBlockPayload;
    r[0] = kCmdHeader;
    r[6] = uint8_t(blocks >> 8);
    r[7] = uint8_t(blocks);
    r[8] = uint8_t(size >> 8);
    r[9] = uint8_t(size);
  } else {
    long b = i - 1;
    r[0] = kCmdData;
    r[1] = uint8_t(b >> 8);
    r[2] = uint8_t(b);
    for (int k = 0; k < kBlockPayload; ++k) r[4 + k] = uint8_t(b * 7 + k);
  }
  r[39] = Checksum(r, 39);
}

bool RttExchange(int fd, long i, const uint8_t* w, size_t length) {
  const uint8_t* r = w + 1;
  if (write(fd, w, length) != ssize_t(length)) {
    fprintf(stderr, "uhid-rtt: write #%ld: %s\n", i, strerror(errno));
    return false;
  }
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1 || !(p.revents & POLLIN)) {
    fprintf(stderr, "uhid-rtt: no answer to #%ld\n", i);
    return false;
  }
  uint8_t a[64];
  ssize_t n = read(fd, a, sizeof a);
  if (n != kReportSize || a[0] != uint8_t(r[0] + 1) || a[1] != r[1] || a[2] != r[2] ||
      a[3] != 0xFF || a[39] != Checksum(a, 39)) {
    fprintf(stderr, "uhid-rtt: bad answer to #%ld (%zd bytes)\n", i, n);
    return false;
  }
  return true;
}

int RunRtt(int argc, char** argv) {
  long count = 653;
  const char* node = nullptr;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--count" && i + 1 < argc)
      count = ParseLong(argv[++i], "--count");
    else if (!node && a[0] != '-')
      node = argv[i];
    else
      Usage("rtt: unexpected argument " + a);
  }
  if (!node || count < 2 || count > 65536) Usage("rtt: need NODE and a --count of 2..65536");
  int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "uhid-rtt: open %s: %s\n", node, strerror(errno));
    return 1;
  }
  int64_t start = NowNs();
  for (long i = 0; i < count; ++i) {
    uint8_t w[1 + kReportSize] = {};
    BuildRttRequest(i, count - 1, w + 1);
    if (!RttExchange(fd, i, w, sizeof w)) return 1;
  }
  double secs = double(NowNs() - start) / 1e9;
  printf("rtt round_trips=%ld seconds=%.6f per_trip_us=%.1f\n", count, secs,
         secs * 1e6 / double(count));
  close(fd);
  return 0;
}

// ---- command line -------------------------------------------------------------
// Modes other than serving devices; -1 when argv asks for none of them.
int RunOtherMode(int argc, char** argv) {
  std::string self = argv[0];
  if (self.size() >= 8 && self.compare(self.size() - 8, 8, "uhid-rtt") == 0)
    return RunRtt(argc - 1, argv + 1);
  if (argc >= 2 && std::string(argv[1]) == "rtt") return RunRtt(argc - 2, argv + 2);
  if (argc == 5 && std::string(argv[1]) == "pattern") {
    // pattern SIZE SEED FILE: deterministic pseudo-random test image
    long size = ParseLong(argv[2], "SIZE");
    Rng rng{uint64_t(ParseLong(argv[3], "SEED"))};
    FILE* f = fopen(argv[4], "wb");
    if (!f || size < 0) Usage("pattern: cannot write FILE");
    for (long i = 0; i < size; ++i) fputc(int(rng.Next() & 0xFF), f);
    return fclose(f) == 0 ? 0 : 1;
  }
  if (argc >= 2 && std::string(argv[1]) == "now") {
    int64_t t = NowNs();
    printf("%" PRId64 ".%09" PRId64 "\n", t / 1000000000, t % 1000000000);
    return 0;
  }
  return -1;
}

struct Options {
  uint64_t seed = 1;
  std::string ready;
  std::vector<DeviceConfig> devices;
};

bool ParseFaultOption(DeviceConfig& c, const std::string& opt, const std::string& val) {
  for (int k = 0; k < kKinds; ++k) {
    if (opt == std::string("--") + kKindNames[k]) {
      c.faults[k].push_back(ParseWhen(val, opt));
      return true;
    }
  }
  return false;
}

DeviceConfig ParseDev(const std::string& v) {
  unsigned vid, pid;
  char extra;
  if (sscanf(v.c_str(), "%x:%x%c", &vid, &pid, &extra) != 2 || vid > 0xFFFF || pid > 0xFFFF)
    Usage("bad --dev " + v);
  DeviceConfig c;
  c.vid = uint16_t(vid);
  c.pid = uint16_t(pid);
  return c;
}

void ParseDeviceOption(DeviceConfig& c, const std::string& a, int argc, char** argv, int& i) {
  auto value = [&]() -> std::string {
    if (i + 1 >= argc) Usage(a + " needs a value");
    return argv[++i];
  };
  if (a == "--name")
    c.name = value();
  else if (a == "--phys")
    c.phys = value();
  else if (a == "--uniq")
    c.uniq = value();
  else if (a == "--no-serial")
    c.no_serial = true;
  else if (a == "--image")
    c.image = value();
  else if (a == "--gadget")
    c.gadget = value();
  else if (a == "--udc") {
    c.udc_file = value();
    c.udc_name = value();
  } else if (a == "--burst")
    c.burst = int(ParseLong(value(), "--burst"));
  else if (a == "--late-ms")
    c.late_ms = int(ParseLong(value(), "--late-ms"));
  else if (a == "--dup-ms")
    c.dup_ms = int(ParseLong(value(), "--dup-ms"));
  else if (a == "--noecho")
    c.echo = DeviceConfig::Echo::kZero;
  else if (a == "--echo") {
    const std::string k = value();
    using E = DeviceConfig::Echo;
    if (k == "index") c.echo = E::kIndex;
    else if (k == "zero") c.echo = E::kZero;
    else if (k == "swapped") c.echo = E::kSwapped;
    else if (k == "plus1") c.echo = E::kPlus1;
    else if (k == "random") c.echo = E::kRandom;
    else if (k.rfind("const:", 0) == 0) {
      c.echo = E::kConst;
      c.echo_const = uint16_t(ParseLong(k.substr(6), "--echo const:N"));
    } else
      Usage("--echo takes index, zero, const:N, swapped, plus1 or random");
  }
  else if (a == "--fill") {
    const std::string k = value();
    using F = DeviceConfig::Fill;
    if (k == "zero") c.fill = F::kZero;
    else if (k == "request") c.fill = F::kRequest;
    else if (k == "random") c.fill = F::kRandom;
    else
      Usage("--fill takes zero, request or random");
  }
  else if (a == "--replug-ms")
    c.replug_ms = int(ParseLong(value(), "--replug-ms"));
  else if (a.rfind("--", 0) == 0 && i + 1 < argc && ParseFaultOption(c, a, argv[i + 1]))
    ++i;
  else
    Usage("unknown device option " + a);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verbose") {
      g_verbose = true;
    } else if (a == "--dev") {
      if (i + 1 >= argc) Usage("--dev needs a value");
      o.devices.push_back(ParseDev(argv[++i]));
    } else if (!o.devices.empty()) {
      ParseDeviceOption(o.devices.back(), a, argc, argv, i);
    } else if (a == "--seed" && i + 1 < argc) {
      o.seed = uint64_t(ParseLong(argv[++i], "--seed"));
    } else if (a == "--ready" && i + 1 < argc) {
      o.ready = argv[++i];
    } else {
      Usage("unknown global option " + a);
    }
  }
  if (o.devices.empty()) Usage("no --dev given");
  return o;
}

// ---- serving devices ----------------------------------------------------------------
int BlockStopSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  sigaddset(&mask, SIGUSR1);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &mask, SFD_CLOEXEC);
}

void ApplyDefaults(Device& d, size_t i) {
  if (d.cfg.name.empty()) d.cfg.name = "Tarnix VM device " + std::to_string(i + 1);
  if (d.cfg.phys.empty())
    d.cfg.phys = d.IsGadget() ? std::string("/input0")
                              : "usb-uhid-vm.0-" + std::to_string(i + 1) + "/input0";
  if (d.cfg.uniq.empty() && !d.cfg.no_serial) {
    char u[32];
    snprintf(u, sizeof u, "TXVM%04zu", i + 1);
    d.cfg.uniq = u;
  }
}

bool StartDevices(const Options& o) {
  g_devices.resize(o.devices.size());
  g_generation.assign(o.devices.size(), 0);
  for (size_t i = 0; i < o.devices.size(); ++i) {
    Device& d = g_devices[i];
    d.index = int(i);
    d.cfg = o.devices[i];
    ApplyDefaults(d, i);
    d.rng.s = o.seed * 0x9E3779B97F4A7C15ull + (uint64_t(i) + 1) * 0xD1B54A32D192ED03ull;
    const char* path = d.IsGadget() ? d.cfg.gadget.c_str() : "/dev/uhid";
    d.fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (d.fd < 0) {
      fprintf(stderr, "uhid-device: open %s: %s\n", path, strerror(errno));
      return false;
    }
    // A gadget is plugged in already when this program starts.
    if (d.IsGadget()) d.present = true;
    if (!PlugIn(d)) return false;
  }
  return true;
}

bool AnnounceReady(const std::string& ready) {
  std::string text;
  for (Device& d : g_devices) {
    if (!WaitNode(d, kNodeWaitNs)) return false;
    printf("ready index=%d id=%04x:%04x node=%s\n", d.index, d.cfg.vid, d.cfg.pid, d.node.c_str());
    text += std::to_string(d.index) + " " + d.node + "\n";
  }
  fflush(stdout);
  if (ready.empty()) return true;
  std::string tmp = ready + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) {
    fprintf(stderr, "uhid-device: cannot write %s\n", tmp.c_str());
    return false;
  }
  fputs(text.c_str(), f);
  fclose(f);
  return rename(tmp.c_str(), ready.c_str()) == 0;
}

// Milliseconds until the next late answer or re-plug is due; -1 for none.
int NextTimeout() {
  int64_t next = -1;
  if (!g_pending.empty()) next = g_pending.front().due;
  for (Device& d : g_devices)
    if (d.replug_pending && (next < 0 || d.replug_at < next)) next = d.replug_at;
  if (next < 0) return -1;
  return int(std::max<int64_t>(0, (next - NowNs() + 999999) / 1000000));
}

// SIGUSR1: each device's image and summary so far, then a fresh start.
void TakeSnapshot() {
  for (Device& d : g_devices) {
    WriteImage(d);
    PrintSummary(d, "snapshot");
    Device fresh;
    fresh.index = d.index;
    fresh.cfg = d.cfg;
    fresh.fd = d.fd;
    fresh.present = d.present;
    fresh.stalled = d.stalled;
    fresh.node = d.node;
    fresh.rng = d.rng;
    d = fresh;
  }
}

// Waits for a signal or a report; false once a stop signal came.
bool PollOnce(int sfd) {
  std::vector<pollfd> fds;
  fds.push_back({sfd, POLLIN, 0});
  // A stalled device reads nothing more: its reports stay in the kernel.
  for (Device& d : g_devices) fds.push_back({d.stalled ? -1 : d.fd, POLLIN, 0});
  int r = poll(fds.data(), fds.size(), NextTimeout());
  if (r < 0 && errno != EINTR) {
    perror("uhid-device: poll");
    return false;
  }
  if (r <= 0) return true;
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo si;
    if (read(sfd, &si, sizeof si) > 0) {
      if (si.ssi_signo != SIGUSR1) return false;
      TakeSnapshot();
    }
  }
  for (size_t i = 0; i < g_devices.size(); ++i)
    if (fds[i + 1].revents & POLLIN) HandleInput(g_devices[i]);
  return true;
}

void DeliverDueAnswers() {
  const int64_t now = NowNs();
  while (!g_pending.empty() && g_pending.front().due <= now) {
    Pending p = g_pending.front();
    g_pending.erase(g_pending.begin());
    if (p.generation == g_generation[p.device]) SendInput(g_devices[p.device], p.report);
  }
}

void ReplugDueDevices() {
  const int64_t now = NowNs();
  for (Device& d : g_devices) {
    if (!d.replug_pending || d.replug_at > now) continue;
    d.replug_pending = false;
    d.replugged_once = true;
    if (PlugIn(d) && WaitNode(d, kNodeWaitNs)) {
      printf("replugged index=%d id=%04x:%04x node=%s\n", d.index, d.cfg.vid, d.cfg.pid,
             d.node.c_str());
      fflush(stdout);
    }
  }
}

// Reports a host wrote before we were stopped are already queued on our
// descriptors (the kernel queues them inside the host's write()); a real
// device would have received them, so take them before the summaries.
void FinishDevices() {
  for (Device& d : g_devices) {
    while (!d.stalled) {
      pollfd p{d.fd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
      HandleInput(d);
    }
  }
  for (Device& d : g_devices) {
    // A gadget stays as gadget-setup.sh made it; its script takes it down.
    if (!d.IsGadget()) Unplug(d);
    WriteImage(d);
    PrintSummary(d, "device");
    close(d.fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SelfTestChecksum();
  if (int rc = RunOtherMode(argc, argv); rc >= 0) return rc;
  const Options options = ParseOptions(argc, argv);
  const int sfd = BlockStopSignals();
  if (!StartDevices(options) || !AnnounceReady(options.ready)) return 1;
  while (PollOnce(sfd)) {
    DeliverDueAnswers();
    ReplugDueDevices();
  }
  FinishDevices();
  return 0;
}
