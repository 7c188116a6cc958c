// One device's upgrade as the command line runs it: the image it sends, its
// identity, its view and its run, and the values that tell its start and
// its result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/device_inventory.h"
#include "app/firmware_image.h"
#include "app/message_loop.h"
#include "app/upgrade_run.h"
#include "arguments.h"
#include "outcome/events.h"
#include "outcome/verdict.h"
#include "run_view.h"

struct Image {
  std::vector<uint8_t> fileBytes;  // --image; empty for the built-in firmware
  FirmwareImage image;
  std::string sha256;
  int Blocks() const { return (image.size + kImageBlockSize - 1) / kImageBlockSize; }
  ImageFacts Facts() const { return ImageFacts{image.size, sha256}; }
};

class CommandRecorder;

// What upgrade and station do before any device is looked for: the image
// loaded and checked, and --record's file opened (made before the runs, so
// that it outlives them) unless `recorder` is null (the station's --record
// names a folder, which it makes ready itself). None when both are in place;
// otherwise the refusal.
std::optional<Verdict> PrepareRuns(const Arguments& args, Image& image,
                                   CommandRecorder* recorder);

// The image a run sends: --image read once and bounded, or the built-in one,
// checked against --expect-sha256. kNone when it may be sent; otherwise the
// reason, with `error` set.
Reason LoadImage(const Arguments& args, Image& loaded, std::string& error);

// One device's upgrade: its identity, its view and its run.
struct Job {
  Job(MessageLoop& loop, Renderer& forms, uint64_t number, Device d, int totalBlocks,
      bool fastTicks, std::function<void(Job&)> report)
      : number(number),
        device(std::move(d)),
        view(loop, forms, number, device, totalBlocks, fastTicks, [this, report] { report(*this); }),
        run(view, view) {
    run.SetDevicePath(device.openPath);
    // The command decided on the stand-in before any job was made
    // (PrepareRuns refuses it without leave): a job exists only with leave.
    run.SetStandInAllowed(true);
  }
  const uint64_t number;  // in the command: 1, 2, ...
  const Device device;
  RunView view;
  UpgradeRun run;
  bool reported = false;
};

// The run's start, and its result once the run's message is in.
StartEvent StartOf(const Job& job, const Image& image, bool dryRun);
ResultEvent ResultOf(const Job& job, const Image& image);
// The run's message, or the dry run's.
std::string ResultMessage(const Job& job);
// Blocks the device acknowledged in the run.
int BlocksAcknowledged(const RunOutcome& outcome);
