#include "campaign.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "devices/family.h"
#include "emulator/emulated_bus.h"
#include "protocol/protocol.h"
#include "reference_host.h"
#include "soak_run.h"

namespace {

using emulator::DeviceConfig;
using emulator::EchoKind;
using emulator::FaultRule;

constexpr EchoKind kKinds[] = {EchoKind::kIndex, EchoKind::kZero,  EchoKind::kConst,
                               EchoKind::kSwapped, EchoKind::kPlus1, EchoKind::kRandom};
constexpr int kKindCount = 6;
const char* const kKindNames[kKindCount] = {"index", "zero", "const", "swapped", "plus1", "random"};

int KindSlot(EchoKind kind) {
  for (int k = 0; k < kKindCount; ++k) {
    if (kKinds[k] == kind) return k;
  }
  return 0;
}

// How long after its write an answer may come and still be told from a
// later request's own by counting: the wait per attempt and the horizon.
constexpr uint64_t kHorizonMs = 100 + CProtocol::kStrayHorizonMs;

struct Mix {
  DeviceConfig config;
  std::vector<uint8_t> image;
  std::string options;  // the same device in --emulate's words
};

std::string RuleText(const char* name, const FaultRule& r) {
  if (r.rate <= 0.0) return "";
  char text[64];
  std::snprintf(text, sizeof text, ",%s=%g", name, r.rate);
  return text;
}

std::string EchoText(const DeviceConfig& c) {
  if (c.echo == EchoKind::kConst) return ",echo=const:" + std::to_string(c.echoConst);
  return std::string(",echo=") + kKindNames[KindSlot(c.echo)];
}

// One run's faults, drawn from its own seed: each kind is absent or comes
// at one of a few rates, so that runs see one kind alone as well as several
// together. The device kind (what its answers carry in bytes 1-2) goes round
// with the run's number, so that every kind gets its share.
Mix DrawMix(uint64_t runSeed, int kindSlot, uint32_t maxImage) {
  std::mt19937_64 rng(runSeed);
  auto pick = [&](uint64_t n) { return static_cast<uint32_t>(rng() % n); };
  auto rule = [&]() {
    static constexpr double kRates[] = {0.0, 0.0, 0.01, 0.03, 0.08};
    FaultRule r;
    r.rate = kRates[pick(5)];
    return r;
  };
  Mix mix;
  DeviceConfig& c = mix.config;
  c.vendorId = devices::kFamilyVendorId;
  c.productId = 0x0023;
  c.seed = runSeed;
  c.echo = kKinds[kindSlot];
  c.echoConst = static_cast<uint16_t>(pick(3) == 0 ? 1 : rng());
  // A third of the runs have no late or repeated answers and no sector
  // erases: every answer comes in step, and the tool must complete wherever
  // a plain host does.
  const bool inStepMix = pick(3) == 0;
  c.latencyMs = pick(4);
  c.drop = rule();
  c.late = rule();
  c.lateMs = 20 + pick(281);  // up to 300 ms late
  c.duplicate = rule();
  c.duplicateMs = pick(3) == 0 ? 0 : pick(41);
  if (inStepMix) {
    c.late = FaultRule{};
    c.duplicate = FaultRule{};
  }
  c.reject = rule();
  c.writeFail = rule();
  c.writeFailCode = pick(2) == 0 ? 0 : 31;
  c.badChecksum = rule();
  c.garbage = rule();
  if (pick(4) == 0 && !inStepMix) {
    c.slowSectorBlocks = 8u << pick(3);
    c.slowSectorMs = 50 + pick(251);
  }
  // 2 blocks or more, the last one often partial.
  mix.image.resize(33 + pick(maxImage - 32));
  for (auto& b : mix.image) b = static_cast<uint8_t>(rng());
  char head[160];
  std::snprintf(head, sizeof head,
                "seed=%llu,latency=%u,late-ms=%u,dup-ms=%u,writefail-code=%u,slow-sector=%u,"
                "sector-ms=%u",
                static_cast<unsigned long long>(c.seed), c.latencyMs, c.lateMs, c.duplicateMs,
                c.writeFailCode, c.slowSectorBlocks, c.slowSectorMs);
  // What bytes 4-38 of the answers hold, drawn apart so that the rest of
  // each run's mix stays what it was before devices filled them.
  static constexpr emulator::FillKind kFills[] = {emulator::FillKind::kZero,
                                                  emulator::FillKind::kRequest,
                                                  emulator::FillKind::kRandom};
  static constexpr const char* kFillNames[] = {"zero", "request", "random"};
  const size_t fill = std::mt19937_64(runSeed ^ 0x46494C4CULL)() % 3;
  c.fill = kFills[fill];
  mix.options = std::string(head) + EchoText(c) + ",fill=" + kFillNames[fill] +
                RuleText("drop", c.drop) +
                RuleText("late", c.late) + RuleText("dup", c.duplicate) +
                RuleText("reject", c.reject) + RuleText("writefail", c.writeFail) +
                RuleText("badsum", c.badChecksum) + RuleText("garbage", c.garbage);
  return mix;
}

// The same device and image through the plain host.
struct ReferenceRun {
  bool complete = false;
  bool exact = false;
  emulator::DeviceRecord record;
  double ms = 0.0;
};

ReferenceRun RunReference(const DeviceConfig& config, const std::vector<uint8_t>& image) {
  auto bus = std::make_shared<emulator::EmulatedBus>();
  auto device = bus->AddDevice(config);
  ReferenceRun run;
  const auto start = std::chrono::steady_clock::now();
  run.complete = ReferenceDownload(*bus, device->PathOf(0), image.data(),
                                   static_cast<int32_t>(image.size()));
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
  run.record = device->Record();
  run.exact = run.complete && run.record.image == image;
  return run;
}

// Every answer came in step: none late (past the host's wait), none
// repeated, so no host had a stray to place.
bool InStep(const emulator::DeviceRecord& r) {
  return r.answersRepeated == 0 && r.answersLate == 0;
}

// What no host can tell on a device whose bytes 1-2 say nothing: a repeated
// answer and a missing one (left out, or corrupted: to a host, the same)
// together, since one too many and one too few make a stream whose count
// looks clean; or an answer later than the horizon.
bool BeyondTheHost(const RunResult& r) {
  return (r.answersRepeated > 0 && r.answersDropped + r.answersCorrupted > 0) ||
         r.longestAnswerMs >= kHorizonMs;
}

struct Tally {
  int runs = 0, completed = 0, recovered = 0, failed = 0, defects = 0, beyondHost = 0;
  int refExact = 0, refWrong = 0, inStep = 0, needless = 0, needlessStrays = 0;
  double totalMs = 0.0, maxMs = 0.0, refMs = 0.0;
};

}  // namespace

int ReplayCampaignRun(uint64_t runSeed, const char* imagePath) {
  const Mix mix = DrawMix(runSeed, static_cast<int>(runSeed % kKindCount), kCampaignMaxImage);
  std::printf("--emulate=\"%s\" --image %s\n", mix.options.c_str(), imagePath);
  std::FILE* file = std::fopen(imagePath, "wb");
  if (file == nullptr) return 2;
  const bool written = std::fwrite(mix.image.data(), 1, mix.image.size(), file) == mix.image.size();
  return std::fclose(file) == 0 && written ? 0 : 2;
}

int RunCampaign(int runs, uint64_t seed, uint32_t guardMs, uint32_t maxImage) {
  Tally tallies[kKindCount];
  std::printf("campaign: %d runs, seed %llu\n", runs, static_cast<unsigned long long>(seed));
  for (int r = 0; r < runs; ++r) {
    const uint64_t runSeed = seed * 1000003ull + static_cast<uint64_t>(r);
    const int slot = static_cast<int>(runSeed % kKindCount);
    const Mix mix = DrawMix(runSeed, slot, maxImage);
    FirmwareImage image;
    image.data = mix.image.data();
    image.size = static_cast<int32_t>(mix.image.size());
    const RunResult result = OneRun(mix.config, image, guardMs);
    const ReferenceRun ref = RunReference(mix.config, mix.image);
    Tally& t = tallies[slot];
    ++t.runs;
    t.totalMs += result.ms;
    t.refMs += ref.ms;
    t.maxMs = std::max(t.maxMs, result.ms);
    if (ref.exact) ++t.refExact;
    if (ref.complete && !ref.exact) ++t.refWrong;
    const bool inStep = InStep(ref.record) && result.answersRepeated == 0 && result.answersLate == 0;
    if (inStep) ++t.inStep;
    const char* kind = kKindNames[slot];
    switch (result.outcome) {
      case Outcome::kCompleted:
        ++t.completed;
        if (result.rejected > 0) ++t.recovered;
        break;
      case Outcome::kFailed:
        ++t.failed;
        if (!ref.exact) break;
        if (inStep) {
          // The plain host completed and no answer was out of step: the tool
          // had nothing to be wary of.
          ++t.needless;
          ++t.defects;
          std::printf("DEFECT: run seed %llu (%s): failed where the plain host completed, every "
                      "answer in step: %s\n",
                      static_cast<unsigned long long>(runSeed), kind, result.reason.c_str());
        } else {
          ++t.needlessStrays;
          std::printf("STRAYS: run seed %llu (%s): failed where the plain host completed; %llu "
                      "answers repeated, %llu late, %llu blocks rejected: %s\n",
                      static_cast<unsigned long long>(runSeed), kind,
                      static_cast<unsigned long long>(result.answersRepeated),
                      static_cast<unsigned long long>(result.answersLate),
                      static_cast<unsigned long long>(result.rejected), result.reason.c_str());
        }
        break;
      case Outcome::kWrongImage:
        if (BeyondTheHost(result)) {
          ++t.beyondHost;
          std::printf("BEYOND THE HOST: run seed %llu (%s): %llu answers repeated, %llu left "
                      "out or corrupted, longest answer %llu ms\n",
                      static_cast<unsigned long long>(runSeed), kind,
                      static_cast<unsigned long long>(result.answersRepeated),
                      static_cast<unsigned long long>(result.answersDropped +
                                                      result.answersCorrupted),
                      static_cast<unsigned long long>(result.longestAnswerMs));
          break;
        }
        [[fallthrough]];
      default:
        ++t.defects;
        std::printf("DEFECT: run seed %llu (%s): %s\n", static_cast<unsigned long long>(runSeed),
                    kind, OutcomeName(result.outcome));
        break;
    }
    std::fflush(stdout);
  }
  // One row per device kind: the tool's outcomes, then the plain host's on
  // the same devices and images, and the tool's failures where it completed.
  std::printf("%-8s %5s %9s %8s %6s %7s %6s %9s %9s %7s %8s %8s %8s %9s %8s\n", "kind", "runs",
              "completed", "rejected", "failed", "defects", "beyond", "plain-ok", "plain-bad",
              "instep", "needless", "strays", "mean-ms", "max-ms", "plain-ms");
  int defects = 0;
  for (int k = 0; k < kKindCount; ++k) {
    const Tally& t = tallies[k];
    defects += t.defects;
    std::printf("%-8s %5d %9d %8d %6d %7d %6d %9d %9d %7d %8d %8d %8.1f %9.1f %8.1f\n",
                kKindNames[k], t.runs, t.completed, t.recovered, t.failed, t.defects,
                t.beyondHost, t.refExact, t.refWrong, t.inStep, t.needless, t.needlessStrays,
                t.runs ? t.totalMs / t.runs : 0.0, t.maxMs, t.runs ? t.refMs / t.runs : 0.0);
  }
  std::printf("campaign: %s (%d defects)\n", defects == 0 ? "passed" : "FAILED", defects);
  return defects == 0 ? 0 : 1;
}
