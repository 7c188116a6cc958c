#include "campaign.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "devices/family.h"
#include "soak_run.h"

namespace {

using emulator::DeviceConfig;
using emulator::FaultRule;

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

// One run's faults, drawn from its own seed: each kind is absent or comes
// at one of a few rates, so that runs see one kind alone as well as several
// together.
Mix DrawMix(uint64_t runSeed) {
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
  c.noEcho = pick(2) == 1;
  c.latencyMs = pick(4);
  c.drop = rule();
  c.late = rule();
  c.lateMs = 20 + pick(281);  // up to 300 ms late
  c.duplicate = rule();
  c.duplicateMs = pick(3) == 0 ? 0 : pick(41);
  c.reject = rule();
  c.writeFail = rule();
  c.writeFailCode = pick(2) == 0 ? 0 : 31;
  c.badChecksum = rule();
  if (pick(4) == 0) {
    c.slowSectorBlocks = 8u << pick(3);
    c.slowSectorMs = 50 + pick(251);
  }
  // 2 to 128 blocks, the last one often partial.
  mix.image.resize(33 + pick(4064));
  for (auto& b : mix.image) b = static_cast<uint8_t>(rng());
  char head[160];
  std::snprintf(head, sizeof head,
                "seed=%llu,latency=%u,late-ms=%u,dup-ms=%u,writefail-code=%u,slow-sector=%u,"
                "sector-ms=%u",
                static_cast<unsigned long long>(c.seed), c.latencyMs, c.lateMs, c.duplicateMs,
                c.writeFailCode, c.slowSectorBlocks, c.slowSectorMs);
  mix.options = std::string(head) + (c.noEcho ? ",noecho" : "") + RuleText("drop", c.drop) +
                RuleText("late", c.late) + RuleText("dup", c.duplicate) +
                RuleText("reject", c.reject) + RuleText("writefail", c.writeFail) +
                RuleText("badsum", c.badChecksum);
  return mix;
}

struct Tally {
  int runs = 0, completed = 0, recovered = 0, failed = 0, defects = 0, beyondHost = 0;
  double totalMs = 0.0, maxMs = 0.0;
};

}  // namespace

int ReplayCampaignRun(uint64_t runSeed, const char* imagePath) {
  const Mix mix = DrawMix(runSeed);
  std::printf("--emulate=\"%s\" --image %s\n", mix.options.c_str(), imagePath);
  std::FILE* file = std::fopen(imagePath, "wb");
  if (file == nullptr) return 2;
  const bool written = std::fwrite(mix.image.data(), 1, mix.image.size(), file) == mix.image.size();
  return std::fclose(file) == 0 && written ? 0 : 2;
}

int RunCampaign(int runs, uint64_t seed, uint32_t guardMs) {
  Tally tallies[2];  // [0] echoes, [1] no echo
  std::printf("campaign: %d runs, seed %llu\n", runs, static_cast<unsigned long long>(seed));
  for (int r = 0; r < runs; ++r) {
    const uint64_t runSeed = seed * 1000003ull + static_cast<uint64_t>(r);
    const Mix mix = DrawMix(runSeed);
    FirmwareImage image;
    image.data = mix.image.data();
    image.size = static_cast<int32_t>(mix.image.size());
    const RunResult result = OneRun(mix.config, image, guardMs);
    Tally& t = tallies[mix.config.noEcho ? 1 : 0];
    ++t.runs;
    t.totalMs += result.ms;
    t.maxMs = std::max(t.maxMs, result.ms);
    switch (result.outcome) {
      case Outcome::kCompleted:
        ++t.completed;
        if (result.rejected > 0) ++t.recovered;
        break;
      case Outcome::kFailed:
        ++t.failed;
        break;
      case Outcome::kWrongImage:
        // A device that echoes nothing, repeats one answer and leaves
        // another out: one answer too many and one too few make a stream
        // whose count no host can tell from a clean one, and a rejection
        // between them lands on another block (docs/reliability.md). Counted
        // apart; anything else is a defect.
        if (mix.config.noEcho && result.answersRepeated > 0 && result.answersDropped > 0) {
          ++t.beyondHost;
          std::printf("BEYOND THE HOST: run seed %llu (no echo): %llu answers repeated, %llu "
                      "left out (%llu blocks neither stored nor answered)\n",
                      static_cast<unsigned long long>(runSeed),
                      static_cast<unsigned long long>(result.answersRepeated),
                      static_cast<unsigned long long>(result.answersDropped),
                      static_cast<unsigned long long>(result.lostSilently));
          break;
        }
        [[fallthrough]];
      default:
        ++t.defects;
        std::printf("DEFECT: run seed %llu (%s): %s\n", static_cast<unsigned long long>(runSeed),
                    mix.config.noEcho ? "no echo" : "echoes", OutcomeName(result.outcome));
        break;
    }
    std::fflush(stdout);
  }
  std::printf("%-10s %5s %9s %22s %6s %7s %15s %9s %9s\n", "device", "runs", "completed",
              "of them after a reject", "failed", "defects", "beyond the host", "mean ms",
              "max ms");
  int defects = 0;
  for (int k = 0; k < 2; ++k) {
    const Tally& t = tallies[k];
    defects += t.defects;
    std::printf("%-10s %5d %9d %22d %6d %7d %15d %9.1f %9.1f\n", k == 0 ? "echoes" : "no echo",
                t.runs, t.completed, t.recovered, t.failed, t.defects, t.beyondHost,
                t.runs ? t.totalMs / t.runs : 0.0, t.maxMs);
  }
  std::printf("campaign: %s (%d defects)\n", defects == 0 ? "passed" : "FAILED", defects);
  return defects == 0 ? 0 : 1;
}
