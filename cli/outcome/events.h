// What a command tells as it goes, decided before anything is drawn: the
// values that each output form (plain lines, the board, JSON) draws in its
// own way (render/renderer.h). Runs are numbered within the command (an
// upgrade's devices 1, 2, ...; a station's units by their number), so that a
// form can keep what it drew of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/device_inventory.h"

// A device's identity as records carry it: texts as the device gave them,
// or as an earlier record of the station's log kept them.
struct Identity {
  std::string path;
  std::string vendorId;  // "1209"
  std::string productId;
  std::string serial;
  std::string productName;
  std::string location;

  static Identity Of(const Device& device);
  // How lines name the device: "PATH [SERIAL]", or the path alone.
  std::string Label() const;
};

// The image a command sends.
struct ImageFacts {
  int64_t size = 0;
  std::string sha256;
};

// What ties a station's record to its unit and to the station.
struct UnitFacts {
  std::string key;  // UnitKey
  std::string plugging;
  std::string host;
};

// Before a command's wait for its devices, and each time the count of those
// present changes; `over` once the wait has ended.
struct WaitingEvent {
  std::string what;  // "4 supported devices", "the device PATH", ...
  unsigned seconds = 0;
  bool counted = false;  // what is waited for is a count: the present one is said
  size_t present = 0;
  bool over = false;
};

// A run is about to send its first report (or, dry, to open the device).
struct StartEvent {
  uint64_t run = 0;
  std::string time;  // UTC
  const Device* device = nullptr;
  ImageFacts image;
  bool dryRun = false;
  std::optional<UnitFacts> unit;  // a station's unit
};

// A run's progress as its tick read it.
struct ProgressEvent {
  uint64_t run = 0;
  const Device* device = nullptr;
  int32_t percent = 0;
  int blocks = 0;
  int totalBlocks = 0;
  double seconds = 0;  // since the transfer began
};

// What became of a run or a unit: written (complete, or ready for a dry
// run), failed, refused without a report sent (station), or unknown (a
// unit an earlier station was writing when it stopped without a word).
struct ResultEvent {
  uint64_t run = 0;
  std::string time;  // UTC
  Identity identity;
  const Device* device = nullptr;  // none for a unit of an earlier run
  std::string result;              // complete, ready, failed, refused, unknown
  const char* reason = nullptr;    // the code; none when written
  std::string detail;
  std::optional<std::string> started;  // unknown: when the earlier run started it
  std::optional<int> block;
  std::optional<int> attempts;
  std::optional<int64_t> systemError;
  std::optional<std::string> message;  // the run's message
  ImageFacts image;
  std::optional<int> blocks;  // acknowledged, of totalBlocks
  std::optional<int> totalBlocks;
  std::optional<double> seconds;  // of the transfer
  bool partialImage = false;      // stopped mid-transfer: the device holds part of the image
  std::string channelText;        // the channel's own text, for --verbose
  std::optional<UnitFacts> unit;
};

// A recording (--record) has been written.
struct RecordingEvent {
  std::string path;
  uint64_t reports = 0;
  uint64_t dropped = 0;
  bool complete = true;
  std::string error;  // the system's text for a write that failed
};

// How a run on a device that replays a recording (--emulate=replay=FILE)
// met the device as recorded.
struct ReplayEvent {
  int device = 0;
  std::string serial;
  bool redacted = false;
  uint64_t recordedRequests = 0;
  uint64_t requests = 0;
  uint64_t asRecorded = 0;
  uint64_t byBlock = 0;
  uint64_t resendsAdded = 0;
  uint64_t resendsLeftOut = 0;
  uint64_t divergences = 0;
  uint64_t unreached = 0;
  std::vector<std::string> details;
  std::string text;  // the whole in one line of words
};

// The family's products this build serves (list --supported).
struct ProductList {
  struct Product {
    std::string productId;  // "0023"
    std::string name;
  };
  std::string vendorId;
  std::vector<Product> products;
};

// What list found.
struct Listing {
  Inventory inventory;
  bool interrupted = false;
};

// The program's own facts (--version).
struct VersionFacts {
  uint16_t vendorId = 0;
  bool firmware = false;  // the built-in firmware is available
  ImageFacts image;
};

// A station starts, and what it writes.
struct StationEvent {
  std::string host;
  ImageFacts image;
  std::string log;  // empty without --log
  bool oncePerSerial = false;
};

// A unit is listed for the first time (`earlier`: its result from the log,
// when it is done already), or is gone.
struct UnitEvent {
  uint64_t run = 0;
  const Device* device = nullptr;
  UnitFacts unit;
  std::optional<std::string> earlier;
};

// The station's counts changed, or what is in progress.
struct CountsEvent {
  std::string host;
  uint64_t complete = 0;
  uint64_t failed = 0;
  uint64_t refused = 0;
  size_t running = 0;
  size_t waiting = 0;
};

// Something that went wrong beside the runs (a log, the counters, a
// recording, the trace): said on standard error whatever --quiet says.
struct FaultEvent {
  std::string text;
};
