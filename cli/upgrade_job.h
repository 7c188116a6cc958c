// One device's upgrade as the command line runs it: the image it sends, its
// identity, its view and its run, and the lines that announce its start and
// report its result.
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
#include "json_writer.h"
#include "terminal_view.h"
#include "verdict.h"

struct Image {
  std::vector<uint8_t> fileBytes;  // --image; empty for the built-in firmware
  FirmwareImage image;
  std::string sha256;
  int Blocks() const { return (image.size + kImageBlockSize - 1) / kImageBlockSize; }
};

class CommandRecorder;

// What upgrade and station do before any device is looked for: the image
// loaded and checked, and --record's file opened (made before the runs, so
// that it outlives them). None when both are in place; otherwise the
// refusal.
std::optional<Verdict> PrepareRuns(const Arguments& args, Image& image,
                                   CommandRecorder& recorder);

// The image a run sends: --image read once and bounded, or the built-in one,
// checked against --expect-sha256. -1 when it may be sent; otherwise the exit
// status, with `error` and the reason `code` set.
int LoadImage(const Arguments& args, Image& loaded, std::string& error, const char*& code);

// One device's upgrade: its identity, its view and its run.
struct Job {
  Job(MessageLoop& loop, TerminalView::Style style, Device d, int totalBlocks,
      std::function<void(Job&)> report)
      : device(std::move(d)),
        view(loop, style, device, totalBlocks, [this, report] { report(*this); }),
        run(view, view) {
    run.SetDevicePath(device.openPath);
  }
  const Device device;
  TerminalView view;
  UpgradeRun run;
  bool reported = false;
};

// A device's result line, and its JSON result event, as soon as it is in.
void ReportResult(Job& job, const Arguments& args, const Image& image);
// The two of them, once the run's message is in.
JsonLine ResultEvent(const Job& job, const Image& image);
std::string ResultText(const Job& job);
// Blocks the device acknowledged in the run.
int BlocksAcknowledged(const RunOutcome& outcome);

void AnnounceStart(const Job& job, const Arguments& args, const Image& image);
// Its JSON start event and its line.
JsonLine StartEvent(const Device& device, const Image& image, bool dryRun);
std::string StartText(const Device& device, bool dryRun);
