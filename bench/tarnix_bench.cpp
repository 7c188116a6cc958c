// tarnix-bench: what an upgrade costs the host, measured against floors taken
// in the same run, so that a busy machine moves both sides alike.
//
//   1. host cost per transaction: Download of the embedded image against a
//      zero-latency emulated device, per transaction, against a bare
//      request/answer ping-pong between two threads through the same bus and
//      event primitives;
//   2. wire-bound time: the same with answers leaving at 1 ms frame
//      boundaries, against 653 ping-pongs on the same frames;
//   3. heap allocations per report in Download's steady state (blocks 100 to
//      600), split into those of the host (protocol + channel) and those of
//      the emulated device;
//   4. processor time of a connected, idle connection over 2 seconds;
//   5. how long Download takes to give up on a device that stopped answering,
//      against its bound (5 waits plus one reconnection walk);
//   6. upgrading 8, 32 and 50 devices at once on 1 ms frames, the way the
//      command line's --all does it (one discovery, then one UpgradeRun per
//      device on one message loop), against one device alone, with the
//      process's peak memory.
//
// One line per figure, then one JSON object with everything on the last line.
// The program reports; it does not judge beyond printing whether each goal
// was met.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/firmware_image.h"
#include "app/message_loop.h"
#include "app/upgrade_run.h"
#include "app/run_observer.h"
#include "devices/family.h"
#include "emulator/emulated_bus.h"
#include "hid/hid.h"
#include "platform/backend_select.h"
#include "platform/hid_bus.h"
#include "protocol/protocol_mq84.h"
#include "tests/support/forwarding_bus.h"

// ---------------------------------------------------------------------------
// Allocation counting. Every operator new of the program is counted, on the
// side of whoever asked: the emulated device's work runs inside the wrapped
// file calls below, which mark their thread while they run.

namespace {
std::atomic<uint64_t> g_hostAllocations{0};
std::atomic<uint64_t> g_deviceAllocations{0};
thread_local bool t_insideDevice = false;

void CountAllocation() {
  if (t_insideDevice) {
    g_deviceAllocations.fetch_add(1, std::memory_order_relaxed);
  } else {
    g_hostAllocations.fetch_add(1, std::memory_order_relaxed);
  }
}

void* Allocate(std::size_t size) {
  CountAllocation();
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  CountAllocation();
  const std::size_t a = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + a - 1) / a * a;
  return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

// Not inlined, so that the compiler does not pair an inlined operator new
// with the free behind it and take the two for a mismatch.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  void* p = AllocateAligned(size, a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t a) {
  void* p = AllocateAligned(size, a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

namespace {

using emulator::DeviceConfig;
using emulator::EmulatedBus;
using emulator::EmulatedDevice;
using emulator::FaultRule;
using Clock = std::chrono::steady_clock;

constexpr int kTransactions = 653;  // header + 652 blocks of the embedded image

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tarnix-bench: %s\n", what);
  std::exit(2);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

DeviceConfig BaseConfig() {
  DeviceConfig c;
  c.vendorId = devices::kFamilyVendorId;
  c.productId = 0x0023;
  return c;
}

// A bus in front of the emulated one whose files mark their thread while the
// device works inside a write or a read, so that the allocation counter can
// tell the device's allocations from the host's.
class MarkingFile final : public ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  WriteResult Write(const uint8_t* data, size_t length, platform::Event* completion) override {
    t_insideDevice = true;
    const WriteResult r = ForwardingFile::Write(data, length, completion);
    t_insideDevice = false;
    return r;
  }
  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred,
                  platform::Event& wake) override {
    t_insideDevice = true;
    const ReadStatus r = ForwardingFile::Read(buffer, capacity, transferred, wake);
    t_insideDevice = false;
    return r;
  }
};

class MarkingBus final : public ForwardingBus {
 public:
  using ForwardingBus::ForwardingBus;

 private:
  std::shared_ptr<platform::HidFile> Wrap(std::shared_ptr<platform::HidFile> file) override {
    return std::make_shared<MarkingFile>(std::move(file));
  }
};

// A protocol connection brought up the way the device manager does it.
struct Connection {
  std::unique_ptr<CProtocolMQ84> protocol = std::make_unique<CProtocolMQ84>();
  explicit Connection(const EmulatedDevice& device) {
    const auto& c = device.config();
    if (!protocol->Open(c.vendorId, c.productId, device.PathOf(0).c_str()) ||
        !protocol->Reconnect() || !protocol->StartReader()) {
      Fail("cannot connect to the emulated device");
    }
  }
  ~Connection() { protocol->StopReader(); }
};

// The floor: request/answer round trips between the calling thread and a
// reader thread, through an emulated read and write handle and the same event
// primitives the protocol uses, without the protocol. Like a connection, it
// is set up once and its reader thread lives across runs.
class PingPong {
 public:
  PingPong(EmulatedBus& bus, const EmulatedDevice& device) {
    uint32_t error = 0;
    reader_ = bus.Open(device.PathOf(0), platform::HidBus::Access::kRead, &error);
    writer_ = bus.Open(device.PathOf(0), platform::HidBus::Access::kWrite, &error);
    if (!reader_ || !writer_ || !readEvent_ || !writeEvent_ || !answered_) {
      Fail("cannot open the emulated device");
    }
    thread_ = std::thread([this] { ReaderLoop(); });
  }
  ~PingPong() {
    running_.store(false);
    readEvent_->Set();
    thread_.join();
  }

  // `exchanges` round trips; milliseconds.
  double RunMs(int exchanges) {
    uint8_t request[kReportLength + 1] = {};
    uint8_t* report = request + 1;
    bool ok = true;
    const auto start = Clock::now();
    for (int i = 0; i < exchanges && ok; ++i) {
      report[0] = CProtocolMQ84::kDataCommand;
      report[1] = static_cast<uint8_t>(i >> 8);
      report[2] = static_cast<uint8_t>(i);
      report[kChecksumIndex] = ReportChecksum(report, kChecksumIndex);
      writeEvent_->Reset();
      if (!writer_->Write(request, sizeof request, writeEvent_.get()).Sent()) ok = false;
      platform::Event* events[1] = {answered_.get()};
      if (ok && platform::WaitAny(events, 1, 5000) != 0) ok = false;
    }
    const double ms = MsSince(start);
    if (!ok) Fail("the ping-pong lost an answer");
    return ms;
  }

 private:
  void ReaderLoop() {
    uint8_t buffer[kReportLength + 1];
    // As the protocol's reader: the wake event is reset only after it woke
    // a read, not before every read.
    while (running_.load()) {
      size_t transferred = 0;
      const auto status = reader_->Read(buffer, sizeof buffer, &transferred, *readEvent_);
      if (status == platform::HidFile::ReadStatus::kCompleted && transferred > 0) {
        answered_->Set();
      } else if (status == platform::HidFile::ReadStatus::kWoken) {
        readEvent_->Reset();
      } else if (status == platform::HidFile::ReadStatus::kFailed) {
        break;
      }
    }
  }

  std::shared_ptr<platform::HidFile> reader_;
  std::shared_ptr<platform::HidFile> writer_;
  std::unique_ptr<platform::Event> readEvent_ =
      platform::Event::Create(platform::Event::Mode::kManualReset);
  std::unique_ptr<platform::Event> writeEvent_ =
      platform::Event::Create(platform::Event::Mode::kManualReset);
  std::unique_ptr<platform::Event> answered_ =
      platform::Event::Create(platform::Event::Mode::kAutoReset);
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// One Download of `image` over `connection`; milliseconds. Checks the device
// got the image byte for byte.
double DownloadMs(Connection& connection, EmulatedDevice& device, const FirmwareImage& image) {
  int32_t progress = 0;
  const auto start = Clock::now();
  const int ok = connection.protocol->Download(image.data, image.size, &progress);
  const double ms = MsSince(start);
  if (!ok) Fail("a download failed on a fault-free device");
  const auto record = device.Record();
  if (record.image.size() != static_cast<size_t>(image.size) ||
      std::memcmp(record.image.data(), image.data, record.image.size()) != 0) {
    Fail("the device holds a different image after a download");
  }
  return ms;
}

struct PairResult {
  double subjectMs;  // medians over the rounds
  double floorMs;
  double ratio;  // median of the rounds' own ratios (each round's two runs
                 // are adjacent in time, so a slow spell hits both)
};

// Where the threads run. Left to the scheduler, a ping-pong between two
// threads lands either on one core or on two, and the two cost very
// different amounts (a wake-up on an idle core takes tens of microseconds), so
// the placement is fixed: the reader threads start on `readerCpu` (a new
// thread inherits its creator's set) and the measuring thread then moves to
// `mainCpu`. -1: no pinning.
struct Placement {
  int readerCpu = -1;
  int mainCpu = -1;
};

bool PinCurrentThread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The first two processors this process may use; -1 where there are none.
void UsableCpus(int& first, int& second) {
  first = second = -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (first < 0) {
      first = cpu;
    } else {
      second = cpu;
      return;
    }
  }
}

// Alternates floor and download runs, `rounds` each, on two like devices
// (one reader per device, so neither run's answers reach the other's
// reader); returns both medians.
PairResult MeasurePair(const DeviceConfig& config, const FirmwareImage& image, int rounds,
                       Placement placement = {}) {
  cpu_set_t original;
  CPU_ZERO(&original);
  pthread_getaffinity_np(pthread_self(), sizeof original, &original);
  auto bus = std::make_shared<EmulatedBus>();
  platform::UseBus(bus);
  auto floorDevice = bus->AddDevice(config);
  auto downloadDevice = bus->AddDevice(config);
  std::vector<double> floors, downloads;
  {
    // Where the system refuses pinning, the figure is taken unpinned (and says
    // so on standard error).
    if (placement.readerCpu >= 0 && !PinCurrentThread(placement.readerCpu)) {
      std::fprintf(stderr, "note: cannot pin threads; this figure is taken unpinned\n");
    }
    Connection connection(*downloadDevice);
    PingPong pingPong(*bus, *floorDevice);
    if (placement.mainCpu >= 0) PinCurrentThread(placement.mainCpu);
    // One warm-up of each, not counted.
    pingPong.RunMs(kTransactions);
    DownloadMs(connection, *downloadDevice, image);
    for (int r = 0; r < rounds; ++r) {
      floorDevice->ClearRecord();
      downloadDevice->ClearRecord();
      if (r % 2 == 0) {
        floors.push_back(pingPong.RunMs(kTransactions));
        downloads.push_back(DownloadMs(connection, *downloadDevice, image));
      } else {
        downloads.push_back(DownloadMs(connection, *downloadDevice, image));
        floors.push_back(pingPong.RunMs(kTransactions));
      }
    }
  }
  pthread_setaffinity_np(pthread_self(), sizeof original, &original);
  platform::UseBus(platform::MakeNativeBus());
  std::vector<double> ratios;
  for (size_t i = 0; i < downloads.size(); ++i) ratios.push_back(downloads[i] / floors[i]);
  return {Median(downloads), Median(floors), Median(ratios)};
}

// Figure 3: counts of the steady state, sampled from the report tap when the
// requests of blocks 100 and 600 go out (the tap runs on the writing thread,
// before the write).
struct AllocationSample {
  uint64_t host[2] = {0, 0};
  uint64_t device[2] = {0, 0};
  int taken = 0;
};

void AllocationTap(void* context, bool outgoing, const uint8_t* report, int, int32_t) {
  if (!outgoing || report == nullptr || report[0] != CProtocolMQ84::kDataCommand) return;
  auto* sample = static_cast<AllocationSample*>(context);
  const int block = report[1] << 8 | report[2];
  const int slot = block == 100 ? 0 : block == 600 ? 1 : -1;
  if (slot < 0) return;
  sample->host[slot] = g_hostAllocations.load(std::memory_order_relaxed);
  sample->device[slot] = g_deviceAllocations.load(std::memory_order_relaxed);
  ++sample->taken;
}

struct AllocationResult {
  double hostPerReport;
  double devicePerReport;
};

AllocationResult MeasureAllocations(const FirmwareImage& image) {
  auto inner = std::make_shared<EmulatedBus>();
  platform::UseBus(std::make_shared<MarkingBus>(inner));
  auto device = inner->AddDevice(BaseConfig());
  AllocationResult result{};
  {
    Connection connection(*device);
    AllocationSample sample;
    connection.protocol->SetReportTap(AllocationTap, &sample);
    // The tap is set before the reader runs in real use; here the reader is
    // idle until the first request, so setting it now is just as safe.
    DownloadMs(connection, *device, image);  // warm-up
    sample = AllocationSample{};
    DownloadMs(connection, *device, image);
    if (sample.taken != 2) Fail("the allocation tap missed its blocks");
    constexpr double kReports = 500.0;
    result.hostPerReport = static_cast<double>(sample.host[1] - sample.host[0]) / kReports;
    result.devicePerReport = static_cast<double>(sample.device[1] - sample.device[0]) / kReports;
    connection.protocol->SetReportTap(nullptr, nullptr);
  }
  platform::UseBus(platform::MakeNativeBus());
  return result;
}

double ProcessCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Figure 4: processor time of the whole process while one connection sits
// idle (reader thread blocked in its read, device thread waiting).
double MeasureIdleCpuMs(uint32_t idleMs) {
  auto bus = std::make_shared<EmulatedBus>();
  platform::UseBus(bus);
  auto device = bus->AddDevice(BaseConfig());
  double used = 0;
  {
    Connection connection(*device);
    platform::SleepMs(50);  // let the reader settle into its read
    const double before = ProcessCpuMs();
    platform::SleepMs(idleMs);
    used = ProcessCpuMs() - before;
  }
  platform::UseBus(platform::MakeNativeBus());
  return used;
}

struct FailureResult {
  double giveUpMs;
  double walkMs;
  double boundMs;     // attempts x the nominal wait + the walk
  double measuredMs;  // attempts x a plain 100 ms event wait timed here + the walk
};

// Figure 5: a device that answers the header and nothing after it.
FailureResult MeasureFailurePath(const FirmwareImage& image, int rounds) {
  auto bus = std::make_shared<EmulatedBus>();
  platform::UseBus(bus);
  std::vector<double> giveUps, walks, waits;
  uint32_t waitMs = 0;
  int attempts = 0;
  for (int r = 0; r < rounds; ++r) {
    DeviceConfig config = BaseConfig();
    config.drop = FaultRule::From(1);
    auto device = bus->AddDevice(config);
    {
      Connection connection(*device);
      waitMs = static_cast<uint32_t>(connection.protocol->m_waitTimeout);
      attempts = connection.protocol->m_attempts;
      int32_t progress = 0;
      const auto start = Clock::now();
      const int ok = connection.protocol->Download(image.data, image.size, &progress);
      giveUps.push_back(MsSince(start));
      if (ok || connection.protocol->LastFailedBlock() != 0) {
        Fail("the silent device did not fail at block 0");
      }
    }
    // The reconnection walk the bound allows for: list, match and open.
    CHid channel;
    if (!channel.AllocateBuffers(kReportLength, kReportLength)) Fail("no channel buffers");
    const auto start = Clock::now();
    const int connected =
        channel.Connect(config.vendorId, config.productId, device->PathOf(0).c_str());
    walks.push_back(MsSince(start));
    if (!connected) Fail("the reconnection walk found no device");
    device->Unplug();  // keep the next round's walk over present devices only
    // The same number of plain waits that time out, on this machine now.
    auto never = platform::Event::Create(platform::Event::Mode::kAutoReset);
    const auto waitStart = Clock::now();
    for (int a = 0; a < attempts; ++a) never->Wait(waitMs);
    waits.push_back(MsSince(waitStart));
  }
  platform::UseBus(platform::MakeNativeBus());
  const double walk = Median(walks);
  return {Median(giveUps), walk, attempts * static_cast<double>(waitMs) + walk,
          Median(waits) + walk};
}

// Figure 6. An observer that does what the command line's does for a run,
// minus the printing: the run's ticks and hand-over go through the loop.
class QuietView final : public RunObserver {
 public:
  void Progress(int, int) override {}
  void Finished(const RunOutcome&) override { shown_ = true; }
  bool Shown() const { return shown_; }

 private:
  bool shown_ = false;
};

struct AllJob {
  explicit AllJob(MessageLoop& loop) : thread(loop), run(thread, view) {}
  LoopThread thread;
  QuietView view;
  UpgradeRun run;
};

// Resident memory of this process from /proc/self/status, in KiB: the peak
// since the last reset (VmHWM) or the present size (VmRSS); 0 where the
// system does not tell.
long StatusKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, n) == 0 && std::sscanf(line + n, ": %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

void ResetPeakMemory() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = write(fd, "5", 1);  // 5: the peak starts again from the present size
  (void)ignored;
  close(fd);
}

struct AllRun {
  double ms;
  double startMs;  // until the last run had started its worker
  long peakKb;     // the process's peak during the run
  long growthKb;   // that peak above the process's size before the run
};

// `count` devices on 1 ms frames, all upgraded at once as --all does: one
// discovery, then one run per device, each opening its device from that
// discovery's list and starting its worker, then one message loop until
// every run has shown its message.
AllRun UpgradeAllMs(int count, const FirmwareImage& image) {
  ResetPeakMemory();
  const long before = StatusKb("VmRSS");
  auto bus = std::make_shared<EmulatedBus>();
  platform::UseBus(bus);
  DeviceConfig config = BaseConfig();
  config.frameMs = 1;
  std::vector<std::shared_ptr<EmulatedDevice>> devices;
  for (int i = 0; i < count; ++i) devices.push_back(bus->AddDevice(config));
  AllRun result{};
  {
    MessageLoop loop;
    std::vector<std::unique_ptr<AllJob>> jobs;
    for (const auto& device : devices) {
      jobs.push_back(std::make_unique<AllJob>(loop));
      jobs.back()->run.SetDevicePath(device->PathOf(0));
    }
    const auto start = Clock::now();
    const auto listed = DeviceManager::ListSupported();
    for (auto& job : jobs) {
      job->run.UseDiscovery(listed);
      job->run.OnUpgrade();
    }
    result.startMs = MsSince(start);
    loop.RunUntil([&] {
      for (const auto& job : jobs) {
        if (!job->view.Shown()) return false;
      }
      return true;
    });
    result.ms = MsSince(start);
    for (const auto& job : jobs) {
      if (job->run.Outcome().result != RunOutcome::Result::kComplete) {
        Fail("an upgrade of several devices did not complete");
      }
    }
  }
  for (const auto& device : devices) {
    const auto record = device->Record();
    if (record.image.size() != static_cast<size_t>(image.size) ||
        std::memcmp(record.image.data(), image.data, record.image.size()) != 0) {
      Fail("a device holds a different image after upgrading several at once");
    }
  }
  result.peakKb = StatusKb("VmHWM");
  result.growthKb = result.peakKb - before;
  devices.clear();
  platform::UseBus(platform::MakeNativeBus());
  return result;
}

struct ScalingResult {
  int devices;
  double ms;       // median
  double startMs;  // median time until the last run had started
  double ratio;    // median of the rounds' ratios to one device in the same round
  long peakKb;     // largest peak of the rounds
  long growthKb;   // largest growth of the rounds
  double goal;
};

// Each round times one device, then each larger count right after it.
// Returns one device's figures first.
std::vector<ScalingResult> MeasureScaling(const FirmwareImage& image, std::vector<int> counts,
                                          std::vector<double> goals, int rounds) {
  counts.insert(counts.begin(), 1);
  goals.insert(goals.begin(), 1.0);
  std::vector<std::vector<double>> ms(counts.size()), starts(counts.size()), ratios(counts.size());
  std::vector<ScalingResult> results(counts.size());
  for (int r = 0; r < rounds; ++r) {
    double oneMs = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      const AllRun run = UpgradeAllMs(counts[i], image);
      if (i == 0) oneMs = run.ms;
      ms[i].push_back(run.ms);
      starts[i].push_back(run.startMs);
      ratios[i].push_back(run.ms / oneMs);
      results[i].peakKb = std::max(results[i].peakKb, run.peakKb);
      results[i].growthKb = std::max(results[i].growthKb, run.growthKb);
    }
  }
  for (size_t i = 0; i < counts.size(); ++i) {
    results[i].devices = counts[i];
    results[i].goal = goals[i];
    results[i].ms = Median(ms[i]);
    results[i].startMs = Median(starts[i]);
    results[i].ratio = Median(ratios[i]);
  }
  return results;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Figure 6, printed; `json` receives the figures as a JSON array's items.
// True when every goal was met.
bool MeasureAndPrintScaling(const FirmwareImage& image, bool quick, std::string& json) {
  const int scalingRounds = quick ? 1 : 5;
  // The quick pass (also run by the sanitizer builds' tests) stops at 8.
  const std::vector<int> scalingCounts = quick ? std::vector<int>{8} : std::vector<int>{8, 32, 50};
  const std::vector<double> scalingGoals =
      quick ? std::vector<double>{1.1} : std::vector<double>{1.1, 1.2, 1.3};
  const std::vector<ScalingResult> scaling =
      MeasureScaling(image, scalingCounts, scalingGoals, scalingRounds);
  bool scalingMet = true;
  std::printf("6. upgrading several devices at once (1 ms frames, medians of %d rounds):",
              scalingRounds);
  for (const ScalingResult& r : scaling) {
    const bool met = r.ratio <= r.goal;
    if (r.devices > 1) scalingMet = scalingMet && met;
    std::printf("%s %d device%s %.1f ms (all started after %.1f ms)", r.devices > 1 ? ";" : "",
                r.devices, r.devices > 1 ? "s" : "", r.ms, r.startMs);
    if (r.devices > 1) {
      std::printf(", ratio %.3f (goal <= %.1f: %s)", r.ratio, r.goal, Verdict(met));
    }
    std::printf(", peak memory %ld KiB (+%ld KiB)", r.peakKb, r.growthKb);
    char item[200];
    std::snprintf(item, sizeof item,
                  "%s{\"devices\":%d,\"ms\":%.1f,\"start_ms\":%.2f,\"ratio\":%.4f,"
                  "\"goal\":%.1f,\"peak_kib\":%ld,\"growth_kib\":%ld}",
                  json.empty() ? "" : ",", r.devices, r.ms, r.startMs, r.ratio, r.goal, r.peakKb,
                  r.growthKb);
    json += item;
  }
  std::printf("\n");
  return scalingMet;
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: few rounds and a short idle period, to check the program runs
  // (the figures are then rough). --scaling: figure 6 alone.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const bool scalingOnly = argc > 1 && std::strcmp(argv[1], "--scaling") == 0;
  const int hostRounds = quick ? 3 : 41;
  const int wireRounds = quick ? 1 : 7;
  const int failureRounds = quick ? 1 : 3;
  const uint32_t idleMs = quick ? 200 : 2000;

  FirmwareImage image;
  if (!LocateEmbeddedImage(image)) Fail("no embedded image");
  if (scalingOnly) {
    std::string json;
    const bool met = MeasureAndPrintScaling(image, false, json);
    std::printf("{\"all_scaling\":[%s],\"all_scaling_met\":%s}\n", json.c_str(),
                met ? "true" : "false");
    return 0;
  }
  const int transactions =
      (image.size + CProtocolMQ84::kBlockSize - 1) / CProtocolMQ84::kBlockSize + 1;
  if (transactions != kTransactions) {
    std::fprintf(stderr, "note: the embedded image takes %d transactions, not %d\n", transactions,
                 kTransactions);
  }

  // Figure 1 in both placements: all threads on one core (the pure processor
  // cost of the path) and reader and writer on two cores (each answer wakes a
  // thread on the other core). Both ratios must meet the goal.
  int cpuA = -1, cpuB = -1;
  UsableCpus(cpuA, cpuB);
  const DeviceConfig zero = BaseConfig();
  const PairResult oneCore = MeasurePair(zero, image, hostRounds, {cpuA, cpuA});
  const bool haveTwo = cpuB >= 0;
  const PairResult twoCores =
      haveTwo ? MeasurePair(zero, image, hostRounds, {cpuB, cpuA}) : oneCore;
  const double hostUs = oneCore.subjectMs * 1000.0 / transactions;
  const double floorUs = oneCore.floorMs * 1000.0 / kTransactions;
  const double hostRatio = oneCore.ratio * kTransactions / transactions;
  const double hostUs2 = twoCores.subjectMs * 1000.0 / transactions;
  const double floorUs2 = twoCores.floorMs * 1000.0 / kTransactions;
  const double hostRatio2 = twoCores.ratio * kTransactions / transactions;
  const bool hostMet = hostRatio <= 1.25 && hostRatio2 <= 1.25;
  std::printf(
      "1. host cost per transaction: one core %.2f us vs floor %.2f us, ratio %.3f; "
      "two cores %.2f us vs floor %.2f us, ratio %.3f%s (goal <= 1.25: %s)\n",
      hostUs, floorUs, hostRatio, hostUs2, floorUs2, hostRatio2,
      haveTwo ? "" : " (one processor only)", Verdict(hostMet));

  DeviceConfig framed = BaseConfig();
  framed.frameMs = 1;
  const PairResult wire = MeasurePair(framed, image, wireRounds);
  const double wireRatio = wire.ratio;
  std::printf(
      "2. wire-bound upgrade (1 ms frames): %.1f ms, floor %.1f ms for %d exchanges, "
      "ratio %.3f (goal <= 1.03: %s)\n",
      wire.subjectMs, wire.floorMs, kTransactions, wireRatio, Verdict(wireRatio <= 1.03));

  const AllocationResult allocations = MeasureAllocations(image);
  std::printf(
      "3. heap allocations per report, blocks 100-600: host (protocol + channel) %.3f, "
      "emulated device %.3f (goal 0 for the host: %s)\n",
      allocations.hostPerReport, allocations.devicePerReport,
      Verdict(allocations.hostPerReport == 0.0));

  const double idleCpu = MeasureIdleCpuMs(idleMs);
  std::printf("4. processor time of an idle connection over %u ms: %.3f ms (goal < 1 ms: %s)\n",
              idleMs, idleCpu, Verdict(idleCpu < 1.0));

  const FailureResult failure = MeasureFailurePath(image, failureRounds);
  const double failureRatio = failure.giveUpMs / failure.boundMs;
  const double failureRatioMeasured = failure.giveUpMs / failure.measuredMs;
  std::printf(
      "5. giving up on a silent device: %.1f ms, bound %.1f ms (5 x 100 ms waits + "
      "%.3f ms walk), ratio %.3f (goal <= 1: %s); against 5 plain 100 ms event waits "
      "timed here (%.1f ms with the walk) ratio %.3f\n",
      failure.giveUpMs, failure.boundMs, failure.walkMs, failureRatio, Verdict(failureRatio <= 1.0),
      failure.measuredMs, failureRatioMeasured);

  std::string scalingJson;
  const bool scalingMet = MeasureAndPrintScaling(image, quick, scalingJson);

  std::printf(
      "{\"quick\":%s,\"transactions\":%d,"
      "\"host_us_per_transaction\":%.3f,\"floor_us_per_exchange\":%.3f,\"host_ratio\":%.4f,"
      "\"host_us_per_transaction_two_cores\":%.3f,\"floor_us_per_exchange_two_cores\":%.3f,"
      "\"host_ratio_two_cores\":%.4f,\"host_ratio_met\":%s,"
      "\"wire_ms\":%.2f,\"wire_floor_ms\":%.2f,\"wire_ratio\":%.4f,\"wire_ratio_met\":%s,"
      "\"host_allocations_per_report\":%.3f,\"device_allocations_per_report\":%.3f,"
      "\"allocations_met\":%s,"
      "\"idle_cpu_ms\":%.4f,\"idle_period_ms\":%u,\"idle_cpu_met\":%s,"
      "\"give_up_ms\":%.2f,\"give_up_bound_ms\":%.2f,\"walk_ms\":%.4f,\"give_up_ratio\":%.4f,"
      "\"give_up_met\":%s,\"give_up_plain_waits_ms\":%.2f,\"give_up_ratio_to_plain_waits\":%.4f,"
      "\"all_scaling\":[%s],\"all_scaling_met\":%s}\n",
      quick ? "true" : "false", transactions, hostUs, floorUs, hostRatio, hostUs2, floorUs2,
      hostRatio2, hostMet ? "true" : "false", wire.subjectMs, wire.floorMs, wireRatio,
      wireRatio <= 1.03 ? "true" : "false", allocations.hostPerReport, allocations.devicePerReport,
      allocations.hostPerReport == 0.0 ? "true" : "false", idleCpu, idleMs,
      idleCpu < 1.0 ? "true" : "false", failure.giveUpMs, failure.boundMs, failure.walkMs,
      failureRatio, failureRatio <= 1.0 ? "true" : "false", failure.measuredMs,
      failureRatioMeasured, scalingJson.c_str(), scalingMet ? "true" : "false");
  return 0;
}
