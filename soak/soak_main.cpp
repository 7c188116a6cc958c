// tarnix-soak: upgrade after upgrade against emulated devices that misbehave
// at random, seeded, at several rates. Each run goes through UpgradeRun with a
// window-less view, exactly as a click on Upgrade does: discovery, connection,
// Download on the worker, the finish message, closing the connection.
//
// Every run must end one of two ways: "Update is complete." with the device
// holding the image byte for byte, or "Failed to update.". Anything else is a
// defect: a completed run with a different image, another message, or no end
// within the guard (a hang). The program prints a table of rates against
// outcomes and exits non-zero when it saw a defect.
//
//   tarnix-soak --short                  the few-second pass CTest runs
//   tarnix-soak [--runs N] [--seed S] [--rates R1,R2,...] [--guard-ms MS]
//   tarnix-soak --campaign N [--seed S] [--max-image BYTES]
//                                        N runs, each with its own mix of
//                                        faults, through the tool and through
//                                        a plain host (campaign.cpp)
//   tarnix-soak --campaign-run RUN_SEED IMAGE_FILE
//                                        one run's device as --emulate options,
//                                        and its image, for a closer look

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "campaign.h"
#include "devices/family.h"
#include "soak_run.h"

namespace {

using emulator::DeviceConfig;
using emulator::FaultRule;

struct Profile {
  std::string name;
  double rate = 0.0;  // per report, for each fault kind (see MakeConfig)
  int runs = 0;
  // A fixed fault instead of random ones, for the cases whose outcome is
  // known in advance.
  // kCodeZeroWrites: many duplicated answers and writes that fail with the
  // system's code left at 0, the mix in which a failed write counted as sent
  // would let a stray answer acknowledge a block the device never got.
  // kLateThenReject, kRepeatThenReject: an answer 130 ms late (past the
  // wait for it), or one sent again 20 ms later, and a rejected block four
  // reports on, on a device
  // that echoes the block index or (`noEcho`) one that does not: the mixes
  // in which a stray answer taken for the next block's would hide the
  // rejection.
  enum class Fixed {
    kNone,
    kSilentFromBlock0,
    kUnplugAt100,
    kCodeZeroWrites,
    kLateThenReject,
    kRepeatThenReject,
  } fixed = Fixed::kNone;
  bool noEcho = false;
  // The outcome every run of the profile must have; none for mixes that may
  // end either way.
  enum class Must { kEither, kComplete, kFail } must = Must::kEither;
};

// The device of one run. Faults that cost a wait (drop, late, wrong command)
// and faults the protocol must reject (bad checksum, bad status, failed write)
// come at `rate` each; cheap noise (duplicates, unsolicited reports, garbage)
// at four times that, so floods of it happen; unplugging (with a replug 20 ms
// later) at a fiftieth, since one of those ends a run.
DeviceConfig MakeConfig(const Profile& p, uint64_t seed) {
  DeviceConfig c;
  c.vendorId = devices::kFamilyVendorId;
  c.productId = 0x0023;
  c.seed = seed;
  switch (p.fixed) {
    case Profile::Fixed::kSilentFromBlock0:
      c.drop = FaultRule::From(1);
      return c;
    case Profile::Fixed::kUnplugAt100:
      c.unplug = FaultRule::At(100);
      return c;
    case Profile::Fixed::kCodeZeroWrites:
      c.latencyMs = 1;
      c.duplicate = FaultRule{0.2, -1, -1};
      c.writeFail = FaultRule{0.05, -1, -1};
      c.writeFailCode = 0;
      return c;
    case Profile::Fixed::kLateThenReject:
      c.echo = p.noEcho ? emulator::EchoKind::kZero : emulator::EchoKind::kIndex;
      c.latencyMs = 2;
      c.late = FaultRule::At(5);
      c.lateMs = 130;
      c.reject = FaultRule::At(9);
      return c;
    case Profile::Fixed::kRepeatThenReject:
      c.echo = p.noEcho ? emulator::EchoKind::kZero : emulator::EchoKind::kIndex;
      c.latencyMs = 2;
      c.duplicate = FaultRule::At(5);
      c.duplicateMs = 20;
      c.reject = FaultRule::At(9);
      return c;
    case Profile::Fixed::kNone:
      break;
  }
  auto rule = [](double rate) {
    FaultRule r;
    r.rate = rate > 1.0 ? 1.0 : rate;
    return r;
  };
  c.drop = rule(p.rate);
  c.late = rule(p.rate);
  c.wrongCommand = rule(p.rate);
  c.badChecksum = rule(p.rate);
  c.badStatus = rule(p.rate);
  c.reject = rule(p.rate);
  c.writeFail = rule(p.rate);
  // Half the runs' failed writes carry no code (0), the others a general
  // failure (31).
  c.writeFailCode = seed % 2 == 0 ? 0 : 31;
  c.duplicate = rule(4 * p.rate);
  c.unsolicited = rule(4 * p.rate);
  c.garbage = rule(4 * p.rate);
  c.unplug = rule(p.rate / 50);
  c.replugMs = 20;
  // Every other pair of runs on a device that echoes no block index; every
  // third duplicate comes a little after its original, as on a USB bus.
  c.echo = seed % 4 >= 2 ? emulator::EchoKind::kZero : emulator::EchoKind::kIndex;
  c.duplicateMs = seed % 3 == 0 ? 5 : 0;
  return c;
}

struct Row {
  int runs = 0, completed = 0, failed = 0, wrongImage = 0, otherMessage = 0, hangs = 0;
  int failedUnplugged = 0;
  double totalMs = 0.0, maxMs = 0.0;
  uint64_t writes = 0;
  int Defects() const { return wrongImage + otherMessage + hangs; }
};

std::vector<double> ParseRates(const char* text) {
  std::vector<double> rates;
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    const double r = std::strtod(p, &end);
    if (end == p || r < 0.0 || r > 1.0) {
      std::fprintf(stderr, "tarnix-soak: bad rate list '%s'\n", text);
      std::exit(2);
    }
    rates.push_back(r);
    p = *end == ',' ? end + 1 : end;
  }
  return rates;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tarnix-soak --short\n"
               "       tarnix-soak [--runs N] [--seed S] [--rates R1,R2,...] [--guard-ms MS]\n"
               "       tarnix-soak --campaign N [--seed S] [--max-image BYTES] [--guard-ms MS]\n"
               "       tarnix-soak --campaign-run RUN_SEED IMAGE_FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool shortPass = false;
  int runs = 20;
  uint64_t seed = 1;
  std::vector<double> rates = {0.0, 0.001, 0.003, 0.01, 0.03, 0.1};
  uint32_t guardMs = 120000;
  int campaignRuns = 0;
  uint32_t maxImage = kCampaignMaxImage;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--short") {
      shortPass = true;
    } else if (arg == "--runs" && hasValue) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--seed" && hasValue) {
      seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--rates" && hasValue) {
      rates = ParseRates(argv[++i]);
    } else if (arg == "--campaign-run" && i + 2 < argc) {
      const uint64_t runSeed = std::strtoull(argv[i + 1], nullptr, 0);
      return ReplayCampaignRun(runSeed, argv[i + 2]);
    } else if (arg == "--campaign" && hasValue) {
      campaignRuns = std::atoi(argv[++i]);
      if (campaignRuns < 1) return Usage();
    } else if (arg == "--max-image" && hasValue) {
      maxImage = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
      if (maxImage < 64 || maxImage > 65536) return Usage();
    } else if (arg == "--guard-ms" && hasValue) {
      guardMs = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else {
      return Usage();
    }
  }
  if (runs < 1) return Usage();

  FirmwareImage image;
  if (!LocateEmbeddedImage(image)) {
    std::fprintf(stderr, "tarnix-soak: no embedded image\n");
    return 2;
  }

  if (campaignRuns > 0) return RunCampaign(campaignRuns, seed, guardMs, maxImage);

  std::vector<Profile> profiles;
  using Fixed = Profile::Fixed;
  using Must = Profile::Must;
  if (shortPass) {
    profiles.push_back({"rate 0", 0.0, 2});
    profiles.push_back({"rate 0.002", 0.002, 3});
    profiles.push_back({"rate 0.008", 0.008, 2});
    profiles.push_back({"silent after header", 0.0, 1, Fixed::kSilentFromBlock0, false, Must::kFail});
    profiles.push_back({"unplugged at 100", 0.0, 1, Fixed::kUnplugAt100, false, Must::kFail});
    profiles.push_back({"code-0 writes, dups", 0.0, 2, Fixed::kCodeZeroWrites});
    profiles.push_back({"late, reject", 0.0, 1, Fixed::kLateThenReject, false, Must::kComplete});
    profiles.push_back({"late, reject, no echo", 0.0, 1, Fixed::kLateThenReject, true,
                        Must::kComplete});
    profiles.push_back({"repeat, reject", 0.0, 1, Fixed::kRepeatThenReject, false,
                        Must::kComplete});
    profiles.push_back({"repeat, reject, no echo", 0.0, 1, Fixed::kRepeatThenReject, true});
  } else {
    for (double r : rates) {
      char name[32];
      std::snprintf(name, sizeof name, "rate %g", r);
      profiles.push_back({name, r, runs});
    }
  }

  std::printf("seed %llu, guard %u ms, image %d bytes\n", static_cast<unsigned long long>(seed),
              guardMs, image.size);
  // "unplug" counts the failed runs in which the device had been unplugged.
  std::printf("%-20s %5s %9s %6s %6s %7s %9s %9s %10s\n", "profile", "runs", "completed", "failed",
              "unplug", "defects", "mean ms", "max ms", "writes/run");
  std::vector<Row> rows;
  int defects = 0;
  bool classesHold = true;
  for (size_t p = 0; p < profiles.size(); ++p) {
    const Profile& profile = profiles[p];
    Row row;
    for (int r = 0; r < profile.runs; ++r) {
      const uint64_t runSeed = seed * 1000003ull + p * 1009ull + static_cast<uint64_t>(r);
      const RunResult result = OneRun(MakeConfig(profile, runSeed), image, guardMs);
      ++row.runs;
      row.totalMs += result.ms;
      row.maxMs = std::max(row.maxMs, result.ms);
      row.writes += result.writes;
      switch (result.outcome) {
        case Outcome::kCompleted:
          ++row.completed;
          break;
        case Outcome::kFailed:
          ++row.failed;
          if (result.unplugged) ++row.failedUnplugged;
          break;
        case Outcome::kWrongImage:
          ++row.wrongImage;
          std::printf("DEFECT: %s, seed %llu: completed with a different image\n",
                      profile.name.c_str(), static_cast<unsigned long long>(runSeed));
          break;
        case Outcome::kOtherMessage:
          ++row.otherMessage;
          std::printf("DEFECT: %s, seed %llu: ended with an unexpected message\n",
                      profile.name.c_str(), static_cast<unsigned long long>(runSeed));
          break;
        case Outcome::kHang:
          ++row.hangs;
          std::printf("DEFECT: %s, seed %llu: no end within %u ms\n", profile.name.c_str(),
                      static_cast<unsigned long long>(runSeed), guardMs);
          break;
      }
    }
    defects += row.Defects();
    // The outcome classes known in advance.
    const bool mustComplete = profile.must == Must::kComplete ||
                              (profile.fixed == Fixed::kNone && profile.rate == 0.0);
    if (profile.must == Must::kFail && row.failed != row.runs) classesHold = false;
    if (mustComplete && row.completed != row.runs) classesHold = false;
    std::printf("%-20s %5d %9d %6d %6d %7d %9.1f %9.1f %10.1f\n", profile.name.c_str(), row.runs,
                row.completed, row.failed, row.failedUnplugged, row.Defects(),
                row.totalMs / row.runs, row.maxMs, static_cast<double>(row.writes) / row.runs);
    std::fflush(stdout);
    rows.push_back(row);
  }
  if (!classesHold) {
    std::printf("DEFECT: a run that must complete did not, or one that must fail did not\n");
  }
  const bool ok = defects == 0 && classesHold;
  std::printf("soak: %s (%d defects)\n", ok ? "passed" : "FAILED", defects);
  return ok ? 0 : 1;
}
