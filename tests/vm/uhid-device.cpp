// uhid-device: virtual Tarnix devices on the Linux uhid interface, for the VM
// test stage. The kernel's HID core treats them like USB HID devices: hid-generic
// binds to them and hidraw gives each one a /dev/hidrawN node, so the upgrade
// tool under test talks to them exactly as it would to real hardware.
//
// Build: g++ -std=c++20 -O2 -static -o uhid-device uhid-device.cpp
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
//                     HID name, physical path and unique id (serial number).
//                     Defaults: "Tarnix VM device", "uhid-vm/devI", "TXVM000I".
//   --image FILE      write the reassembled image to FILE when the device is
//                     unplugged and at exit
//   Faults. A report index is the 1-based count of output reports this device
//   has received (every report, valid or not). RATE is a probability 0..1.
//   --KIND RATE[:MS]  apply fault KIND to each request with probability RATE
//   --KIND-at N[,N..][:MS]  apply fault KIND to the requests with these indexes
//     KIND is one of
//       drop          no answer
//       late          answer MS milliseconds later (default 200)
//       dup           answer twice
//       bad-sum       answer with a corrupted checksum
//       bad-status    answer with byte 3 not 0xFF (checksum valid)
//       wrong-cmd     answer with the command code of another answer (checksum valid)
//       unsolicited   send a well-formed report nobody asked for before the answer
//       garbage       send 40 random bytes (bad checksum) before the answer
//   --burst K         at most K consecutive requests get faults of the kinds
//                     above, indexed or random (0: no limit, the default): with
//                     K=1 every fault is recoverable by a host that sends each
//                     request up to twice
//   --dead-from N     answer nothing from report N on (1: never answers)
//   --unplug-after N  on receiving report N (not answered), unplug the device
//   --replug MS       after the unplug, plug the same device in again MS later
//
// The program runs until SIGTERM or SIGINT, then destroys its devices, writes
// the images and prints one summary line per device on stdout:
//   device index=0 id=1209:0023 node=/dev/hidraw0 reports=654 headers=1 data=653
//     distinct=653 expected=653 controls=0 rejected=0 answers=654 withheld=0
//     faults=0 lost=0 unplugs=0 bad_header=0 out_of_range=0 image_size=20864 complete=1
// (one line; "rejected" counts requests with a bad length, checksum or command,
// "withheld" counts valid requests left unanswered, "faults" counts injected
// faults of any kind, "lost" counts header and data answers that a fault
// withheld or corrupted, each of which a correct host must make up for by
// sending that request again, "complete" is 1 when every block of the last
// download arrived). Events are also announced on stdout: "ready", "unplugged",
// "replugged".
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
// host writes 41 bytes to hidraw (a 0x00 report ID and the 40-byte report) and
// uhid hands us all 41 bytes. USB HID drivers drop that leading 0x00 before the
// report goes on the wire, so we drop it too: the device sees what a real one
// would. Output reports sent with HIDIOCSOUTPUT arrive as UHID_SET_REPORT and
// are treated the same way. Input reports are 40 bytes; hidraw read() returns
// them without a report ID.
// ---------------------------------------------------------------------------

#include <linux/uhid.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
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

// Vendor-defined collection: usage page 0xFF00, no report IDs, one 40-byte
// input report and one 40-byte output report.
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
enum Kind { kDrop, kLate, kDup, kBadSum, kBadStatus, kWrongCmd, kUnsolicited, kGarbage, kKinds };
const char* const kKindNames[kKinds] = {"drop",       "late",      "dup",         "bad-sum",
                                        "bad-status", "wrong-cmd", "unsolicited", "garbage"};

struct Fault {
  double rate = 0;
  int rate_ms = 200;
  std::vector<long> at;
  int at_ms = 200;
};

struct DeviceConfig {
  uint16_t vid = 0, pid = 0;
  std::string name = "Tarnix VM device", phys, uniq, image;
  Fault faults[kKinds];
  int burst = 0;
  long dead_from = 0, unplug_after = 0;
  int replug_ms = -1;
};

[[noreturn]] void Usage(const char* msg) {
  fprintf(stderr, "uhid-device: %s\n(see the comment at the top of uhid-device.cpp)\n", msg);
  exit(64);
}

long ParseLong(const std::string& s, const char* what) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s.c_str(), &end, 0);
  if (errno || end == s.c_str() || *end)
    Usage((std::string("bad number for ") + what + ": " + s).c_str());
  return v;
}

double ParseRate(const std::string& s, const char* what) {
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  if (end == s.c_str() || *end || v < 0 || v > 1)
    Usage((std::string("bad rate for ") + what + ": " + s).c_str());
  return v;
}

// ---- device state ---------------------------------------------------------------
struct Device {
  int index = 0;
  DeviceConfig cfg;
  int fd = -1;
  bool created = false;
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

bool WriteEvent(int fd, const uhid_event& ev) {
  ssize_t n = write(fd, &ev, sizeof ev);
  if (n != ssize_t(sizeof ev)) {
    fprintf(stderr, "uhid-device: write to /dev/uhid failed: %s\n",
            n < 0 ? strerror(errno) : "short write");
    return false;
  }
  return true;
}

bool SendInput(Device& d, const uint8_t* report) {
  if (!d.created) return false;
  uhid_event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = UHID_INPUT2;
  ev.u.input2.size = kReportSize;
  memcpy(ev.u.input2.data, report, kReportSize);
  if (g_verbose) {
    char hex[2 * kReportSize + 1];
    Hex(report, kReportSize, hex);
    fprintf(stderr, "dev%d <- %s\n", d.index, hex);
  }
  return WriteEvent(d.fd, ev);
}

bool CreateDevice(Device& d) {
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
  if (!WriteEvent(d.fd, ev)) return false;
  d.created = true;
  d.node.clear();
  return true;
}

void DestroyDevice(Device& d) {
  if (!d.created) return;
  uhid_event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = UHID_DESTROY;
  WriteEvent(d.fd, ev);
  d.created = false;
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

// The hidraw node appears once the kernel's uhid worker has added the HID device
// and hid-generic has bound to it; that runs asynchronously after UHID_CREATE2.
// Our HID_UNIQ identifies the node among all hidraw devices.
std::string FindNode(const Device& d) {
  DIR* dir = opendir("/sys/class/hidraw");
  if (!dir) return {};
  std::string found;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string ev = ReadFile(std::string("/sys/class/hidraw/") + e->d_name + "/device/uevent");
    char want_id[64];
    snprintf(want_id, sizeof want_id, "HID_ID=0003:%08X:%08X\n", d.cfg.vid, d.cfg.pid);
    if (ev.find("HID_UNIQ=" + d.cfg.uniq + "\n") != std::string::npos &&
        ev.find(want_id) != std::string::npos) {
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
bool StartDownload(Device& d, long blocks, long size16) {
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
  return true;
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
      "out_of_range=%ld image_size=%ld complete=%d\n",
      event, d.index, d.cfg.vid, d.cfg.pid, d.node.empty() ? "-" : d.node.c_str(), d.reports,
      d.headers, d.data, d.Distinct(), d.expected_blocks < 0 ? 0 : d.expected_blocks, d.controls,
      d.rejected, d.answers, d.withheld, d.faults, d.lost, d.unplugs, d.bad_header, d.out_of_range,
      d.image_size, d.expected_blocks >= 0 && d.Distinct() == d.expected_blocks ? 1 : 0);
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

bool IndexListed(const std::vector<long>& at, long n) {
  for (long v : at)
    if (v == n) return true;
  return false;
}

void HandleRequest(Device& d, const uint8_t* raw, int size) {
  long n = ++d.reports;
  // USB HID drivers strip the 0x00 report ID of a device without report IDs;
  // uhid passes it through, so strip it here.
  if (size > 0 && raw[0] == 0x00) {
    ++raw;
    --size;
  }
  if (g_verbose) {
    char hex[2 * 4096 + 1];
    Hex(raw, size, hex);
    fprintf(stderr, "dev%d -> #%ld %s\n", d.index, n, hex);
  }

  // Draw every random value up front, in a fixed order, so the stream does not
  // depend on which faults are enabled or fire.
  double draw[kKinds];
  for (double& v : draw) v = d.rng.Uniform();
  uint8_t garbage[kReportSize];
  for (uint8_t& b : garbage) b = uint8_t(d.rng.Next());

  if (d.cfg.unplug_after > 0 && n == d.cfg.unplug_after) {
    DestroyDevice(d);
    ++d.unplugs;
    WriteImage(d);
    PrintSummary(d, "unplugged");
    if (d.cfg.replug_ms >= 0 && !d.replugged_once) {
      d.replug_pending = true;
      d.replug_at = NowNs() + int64_t(d.cfg.replug_ms) * 1000000;
    }
    return;
  }

  if (size != kReportSize || Checksum(raw, kReportSize - 1) != raw[kReportSize - 1]) {
    ++d.rejected;
    return;
  }
  const uint8_t cmd = raw[0];
  if (cmd == kCmdHeader) {
    ++d.headers;
    StartDownload(d, (long(raw[6]) << 8) | raw[7], (long(raw[8]) << 8) | raw[9]);
  } else if (cmd == kCmdData) {
    ++d.data;
    StoreBlock(d, (long(raw[1]) << 8) | raw[2], raw + 4);
  } else if (cmd == kCmdControl) {
    ++d.controls;
  } else {
    ++d.rejected;
    return;
  }

  if (d.cfg.dead_from > 0 && n >= d.cfg.dead_from) {
    ++d.withheld;
    return;
  }

  // Which faults apply to this request.
  bool fire[kKinds] = {};
  bool allowed = d.cfg.burst == 0 || d.consecutive_faulted < d.cfg.burst;
  bool any = false;
  int late_ms = 0;
  for (int k = 0; allowed && k < kKinds; ++k) {
    const Fault& f = d.cfg.faults[k];
    if (IndexListed(f.at, n)) {
      fire[k] = any = true;
      if (k == kLate) late_ms = f.at_ms;
    } else if (f.rate > 0 && draw[k] < f.rate) {
      fire[k] = any = true;
      if (k == kLate) late_ms = f.rate_ms;
    }
  }
  d.consecutive_faulted = any ? d.consecutive_faulted + 1 : 0;
  for (bool b : fire) d.faults += b;
  if (cmd != kCmdControl && (fire[kDrop] || fire[kBadSum] || fire[kBadStatus] || fire[kWrongCmd]))
    ++d.lost;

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
    if (Checksum(garbage, 39) == garbage[39]) garbage[39] ^= 0x5A;
    SendInput(d, garbage);
  }
  if (fire[kDrop]) {
    ++d.withheld;
    return;
  }

  uint8_t a[kReportSize] = {};
  a[0] = uint8_t(cmd + 1);
  a[1] = raw[1];
  a[2] = raw[2];
  a[3] = 0xFF;
  if (fire[kBadStatus]) a[3] = 0x00;
  if (fire[kWrongCmd]) a[0] = cmd == kCmdData ? uint8_t(kCmdHeader + 1) : uint8_t(kCmdData + 1);
  a[39] = Checksum(a, 39);
  if (fire[kBadSum]) a[39] ^= 0xA5;

  int copies = fire[kDup] ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    if (fire[kLate]) {
      Queue(d, a, int64_t(late_ms) * 1000000);
    } else {
      SendInput(d, a);
    }
    ++d.answers;
  }
}

void HandleEvent(Device& d) {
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
      WriteEvent(d.fd, reply);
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
      WriteEvent(d.fd, reply);
      break;
    }
    default:  // START, STOP, OPEN, CLOSE: nothing to do
      break;
  }
}

// ---- rtt mode -------------------------------------------------------------------
// Raw round trips against a clean device: one header and COUNT-1 data blocks,
// each a 41-byte write and a 40-byte read on hidraw, the same exchange an upgrade
// makes, with no logic in between. This is the floor an upgrade tool can reach.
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
      Usage(("rtt: unexpected argument " + a).c_str());
  }
  if (!node || count < 2 || count > 65536) Usage("rtt: need NODE and a --count of 2..65536");
  int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "uhid-rtt: open %s: %s\n", node, strerror(errno));
    return 1;
  }
  long blocks = count - 1;
  int64_t start = NowNs();
  for (long i = 0; i < count; ++i) {
    uint8_t w[1 + kReportSize] = {};
    uint8_t* r = w + 1;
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
    if (write(fd, w, sizeof w) != ssize_t(sizeof w)) {
      fprintf(stderr, "uhid-rtt: write #%ld: %s\n", i, strerror(errno));
      return 1;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || !(p.revents & POLLIN)) {
      fprintf(stderr, "uhid-rtt: no answer to #%ld\n", i);
      return 1;
    }
    uint8_t a[64];
    ssize_t n = read(fd, a, sizeof a);
    if (n != kReportSize || a[0] != uint8_t(r[0] + 1) || a[1] != r[1] || a[2] != r[2] ||
        a[3] != 0xFF || a[39] != Checksum(a, 39)) {
      fprintf(stderr, "uhid-rtt: bad answer to #%ld (%zd bytes)\n", i, n);
      return 1;
    }
  }
  double secs = double(NowNs() - start) / 1e9;
  printf("rtt round_trips=%ld seconds=%.6f per_trip_us=%.1f\n", count, secs,
         secs * 1e6 / double(count));
  close(fd);
  return 0;
}

bool ParseFaultOption(DeviceConfig& c, const std::string& opt, const std::string& val) {
  for (int k = 0; k < kKinds; ++k) {
    std::string name = std::string("--") + kKindNames[k];
    std::string v = val, ms;
    size_t colon = v.find(':');
    if (colon != std::string::npos) {
      ms = v.substr(colon + 1);
      v = v.substr(0, colon);
    }
    if (opt == name) {
      c.faults[k].rate = ParseRate(v, opt.c_str());
      if (!ms.empty()) c.faults[k].rate_ms = int(ParseLong(ms, opt.c_str()));
      return true;
    }
    if (opt == name + "-at") {
      size_t pos = 0;
      while (pos <= v.size()) {
        size_t comma = v.find(',', pos);
        if (comma == std::string::npos) comma = v.size();
        long idx = ParseLong(v.substr(pos, comma - pos), opt.c_str());
        if (idx < 1) Usage("report indexes start at 1");
        c.faults[k].at.push_back(idx);
        pos = comma + 1;
      }
      if (!ms.empty()) c.faults[k].at_ms = int(ParseLong(ms, opt.c_str()));
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  SelfTestChecksum();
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

  uint64_t seed = 1;
  std::string ready;
  std::vector<DeviceConfig> cfgs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--verbose") {
      g_verbose = true;
      continue;
    }
    if (a == "--dev") {
      std::string v = value();
      unsigned vid, pid;
      char extra;
      if (sscanf(v.c_str(), "%x:%x%c", &vid, &pid, &extra) != 2 || vid > 0xFFFF || pid > 0xFFFF)
        Usage(("bad --dev " + v).c_str());
      DeviceConfig c;
      c.vid = uint16_t(vid);
      c.pid = uint16_t(pid);
      cfgs.push_back(c);
      continue;
    }
    if (cfgs.empty()) {
      if (a == "--seed")
        seed = uint64_t(ParseLong(value(), "--seed"));
      else if (a == "--ready")
        ready = value();
      else
        Usage(("unknown global option " + a).c_str());
      continue;
    }
    DeviceConfig& c = cfgs.back();
    if (a == "--name")
      c.name = value();
    else if (a == "--phys")
      c.phys = value();
    else if (a == "--uniq")
      c.uniq = value();
    else if (a == "--image")
      c.image = value();
    else if (a == "--burst")
      c.burst = int(ParseLong(value(), "--burst"));
    else if (a == "--dead-from")
      c.dead_from = ParseLong(value(), "--dead-from");
    else if (a == "--unplug-after")
      c.unplug_after = ParseLong(value(), "--unplug-after");
    else if (a == "--replug")
      c.replug_ms = int(ParseLong(value(), "--replug"));
    else if (a.rfind("--", 0) == 0 && ParseFaultOption(c, a, (i + 1 < argc) ? argv[i + 1] : ""))
      ++i;
    else
      Usage(("unknown device option " + a).c_str());
  }
  if (cfgs.empty()) Usage("no --dev given");

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  g_devices.resize(cfgs.size());
  g_generation.assign(cfgs.size(), 0);
  for (size_t i = 0; i < cfgs.size(); ++i) {
    Device& d = g_devices[i];
    d.index = int(i);
    d.cfg = cfgs[i];
    if (d.cfg.phys.empty()) d.cfg.phys = "uhid-vm/dev" + std::to_string(i);
    if (d.cfg.uniq.empty()) {
      char u[32];
      snprintf(u, sizeof u, "TXVM%04zu", i);
      d.cfg.uniq = u;
    }
    d.rng.s = seed * 0x9E3779B97F4A7C15ull + (uint64_t(i) + 1) * 0xD1B54A32D192ED03ull;
    d.fd = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (d.fd < 0) {
      fprintf(stderr, "uhid-device: open /dev/uhid: %s\n", strerror(errno));
      return 1;
    }
    if (!CreateDevice(d)) return 1;
  }
  std::string ready_text;
  for (Device& d : g_devices) {
    if (!WaitNode(d, int64_t(10) * 1000000000)) return 1;
    printf("ready index=%d id=%04x:%04x node=%s\n", d.index, d.cfg.vid, d.cfg.pid, d.node.c_str());
    ready_text += std::to_string(d.index) + " " + d.node + "\n";
  }
  fflush(stdout);
  if (!ready.empty()) {
    std::string tmp = ready + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) {
      fprintf(stderr, "uhid-device: cannot write %s\n", tmp.c_str());
      return 1;
    }
    fputs(ready_text.c_str(), f);
    fclose(f);
    rename(tmp.c_str(), ready.c_str());
  }

  bool stop = false;
  while (!stop) {
    int64_t now = NowNs();
    int64_t next = -1;
    if (!g_pending.empty()) next = g_pending.front().due;
    for (Device& d : g_devices)
      if (d.replug_pending && (next < 0 || d.replug_at < next)) next = d.replug_at;
    int timeout = next < 0 ? -1 : int(std::max<int64_t>(0, (next - now + 999999) / 1000000));

    std::vector<pollfd> fds;
    fds.push_back({sfd, POLLIN, 0});
    for (Device& d : g_devices) fds.push_back({d.fd, POLLIN, 0});
    int r = poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) {
      perror("uhid-device: poll");
      break;
    }
    if (r > 0) {
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo si;
        if (read(sfd, &si, sizeof si) > 0) stop = true;
      }
      for (size_t i = 0; i < g_devices.size(); ++i)
        if (fds[i + 1].revents & POLLIN) HandleEvent(g_devices[i]);
    }
    now = NowNs();
    while (!g_pending.empty() && g_pending.front().due <= now) {
      Pending p = g_pending.front();
      g_pending.erase(g_pending.begin());
      if (p.generation == g_generation[p.device]) SendInput(g_devices[p.device], p.report);
    }
    for (Device& d : g_devices) {
      if (d.replug_pending && d.replug_at <= now) {
        d.replug_pending = false;
        d.replugged_once = true;
        if (CreateDevice(d) && WaitNode(d, int64_t(10) * 1000000000)) {
          printf("replugged index=%d id=%04x:%04x node=%s\n", d.index, d.cfg.vid, d.cfg.pid,
                 d.node.c_str());
          fflush(stdout);
        }
      }
    }
  }

  // Reports a host wrote before we were stopped are already queued on our uhid
  // descriptors (the kernel queues them inside the host's write()); a real
  // device would have received them, so process them before unplugging.
  for (Device& d : g_devices) {
    for (;;) {
      pollfd p{d.fd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
      HandleEvent(d);
    }
  }
  for (Device& d : g_devices) {
    DestroyDevice(d);
    WriteImage(d);
    PrintSummary(d, "device");
    close(d.fd);
  }
  return 0;
}
