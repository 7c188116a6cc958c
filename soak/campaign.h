// The seeded campaign: `runs` upgrades, each with a mix of faults of its own
// (late, repeated, dropped and rejected answers, failed writes, bad
// checksums, sector erases that hold answers back) on a device that echoes
// the block index or one that does not, with an image of its own size. On
// every run that ends "Update is complete." the device's image is compared
// byte for byte with the one sent. Prints one line per defect and a table;
// returns the process's exit status (0: no defect).
#pragma once

#include <cstdint>

int RunCampaign(int runs, uint64_t seed, uint32_t guardMs);

// The run of seed `runSeed` for the command line: prints its device as
// --emulate options and writes its image to `imagePath`, so that a defect
// can be looked at with --verbose.
int ReplayCampaignRun(uint64_t runSeed, const char* imagePath);
