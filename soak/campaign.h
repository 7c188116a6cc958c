// The seeded campaign: `runs` upgrades, each with a mix of faults of its own
// (late, repeated, dropped and rejected answers, failed writes, bad
// checksums, garbage, sector erases that hold answers back) on a device of
// one of the kinds of bytes 1-2 (the block index, zeros, a constant, the
// index swapped, the index + 1, random bytes) and of bytes 4-38 (zeros, the
// request's, random bytes), with an image of its own size. On
// every run that ends "Update is complete." the device's image is compared
// byte for byte with the one sent. Prints one line per defect and a table;
// returns the process's exit status (0: no defect).
#pragma once

#include <cstdint>

// Each run also goes through a plain host (reference_host.h) on the same
// device and image: where that completes with the exact image and every
// answer came in step, a failed run of the tool is a defect; where strays
// were involved it is counted. Images are 33 to `maxImage` bytes.
int RunCampaign(int runs, uint64_t seed, uint32_t guardMs, uint32_t maxImage);
inline constexpr uint32_t kCampaignMaxImage = 2048;

// The run of seed `runSeed` for the command line: prints its device as
// --emulate options and writes its image to `imagePath`, so that a defect
// can be looked at with --verbose.
int ReplayCampaignRun(uint64_t runSeed, const char* imagePath);
