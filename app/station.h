// The flashing station: waits for supported devices and writes each physical
// device once when it appears, several at once, each as soon as it is
// present, for as long as the station runs. One unit is one plugging
// (station_roster.h): a unit that is done, complete or failed, is not
// written again while it stays plugged in; plugged in again it is a new unit.
//
// The station drives one UpgradeRun per unit on the front end's message loop,
// as the upgrade command does, each run opening its own device from the
// listing the station made. What a unit's start and result mean to the
// world (a log, lines, counters) is the front end's, through the delegate;
// a delegate that cannot record halts the station before it touches another
// unit. Everything here runs on the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/device_inventory.h"
#include "app/firmware_image.h"
#include "app/message_loop.h"
#include "app/station_roster.h"
#include "app/upgrade_run.h"

// The station's reasons, beside a run's (run_explanation.h).
namespace reason {
// A unit refused without a report sent to it (--once-per-serial).
inline constexpr const char* kAlreadyComplete = "already-complete";
inline constexpr const char* kNoSerial = "no-serial";
// A unit an earlier run of the station was writing when it stopped without
// a word: its result is not known.
inline constexpr const char* kStationStopped = "station-stopped";
// The station halted: its record could not be written.
inline constexpr const char* kRecordFailed = "log-failed";
}  // namespace reason

struct StationSettings {
  FirmwareImage image;
  // Units whose serial number, or location, matches (wildcard.h); every
  // supported device when unset.
  std::optional<std::string> serialPattern;
  std::optional<std::string> portPattern;
  // A serial number written complete before (the history, then this run) is
  // refused, and so is a unit without one.
  bool oncePerSerial = false;
  uint64_t maxUnits = 0;       // units to write, then stop; 0: no limit
  size_t maxInFlight = 50;     // runs at once; more units wait for one to end
  uint32_t tickMs = 50;        // how often the station looks for changes
  uint32_t listEveryMs = 500;  // and lists the devices at the latest
  // True when the system says device nodes changed since the last call
  // (a node watch); the devices are listed at the next tick then.
  std::function<bool()> nodesChanged;
};

// What the station's record says of earlier runs, read by the front end.
struct StationHistory {
  std::unordered_set<std::string> completeSerials;  // for --once-per-serial
  // Units (UnitKey) that have a result already, with that result: a unit
  // present when the station starts and found here is done.
  std::unordered_map<std::string, std::string> resultOf;
};

// One unit's run as the front end made it: a run and its view.
class StationJob {
 public:
  virtual ~StationJob() = default;
  virtual UpgradeRun& Run() = 0;
};

class StationDelegate {
 public:
  virtual ~StationDelegate() = default;
  // A unit is listed for the first time; `earlier` is its result from the
  // history when it is done already (it was plugged in before the station
  // started and has a result), null for a unit to be written.
  virtual void Arrived(const StationUnit& unit, const std::string* earlier) = 0;
  // A unit is gone (its run, if any, ends by itself).
  virtual void Left(const StationUnit& unit) = 0;
  // The unit is about to be written: record that. False halts the station
  // and the unit is not touched.
  virtual bool Starting(const StationUnit& unit) = 0;
  // The run for a unit; `onMessage` is to be called once the run has
  // finished (its outcome is complete then).
  virtual std::unique_ptr<StationJob> MakeJob(const StationUnit& unit,
                                              std::function<void()> onMessage) = 0;
  // A unit's result is in: record it. False halts the station.
  virtual bool Finished(const StationUnit& unit, StationJob& job) = 0;
  // A unit refused without a report sent (`reason`): record it. False halts.
  virtual bool Refused(const StationUnit& unit, const char* reason) = 0;
  // Something a board shows changed (a unit came, went, started, ended).
  virtual void Changed() {}
};

class Station {
 public:
  enum class End {
    kStopped,  // interrupted (the loop's Interrupt): runs asked to stop
    kHalted,   // the delegate could not record
    kMaxDone,  // maxUnits written
  };

  Station(MessageLoop& loop, StationSettings settings, StationHistory history,
          StationDelegate& delegate);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Runs until interrupted, halted or done with maxUnits; returns only when
  // every run in flight has its result recorded.
  End Run();

  size_t Running() const { return running_; }
  size_t Waiting() const;
  uint64_t Started() const { return started_; }
  // Units a run was asked to stop for (an interrupt with runs in flight).
  size_t StoppedInFlight() const { return stoppedInFlight_; }
  const StationRoster& Roster() const { return roster_; }

 private:
  void Tick();
  void List();
  bool Chosen(const Device& device) const;
  void StartWaiting();
  // Starts the unit's run (or refuses it); false when the station halted.
  bool Start(StationUnit& unit);
  // A run's message is in: its result is recorded, or its open tried again.
  void Conclude(uint64_t number);
  // Hands the unit's result to the delegate and lets its run go.
  void Record(StationUnit& unit);
  // Units waiting to try their open again get their last try as result
  // (the station halts or stops).
  void ConcludeRetries();
  bool Over() const;

  MessageLoop& loop_;
  const StationSettings settings_;
  StationHistory history_;
  StationDelegate& delegate_;
  StationRoster roster_;
  // Runs of units started and not yet recorded, by unit number: running, or
  // kept while the unit waits to try its open again.
  std::map<uint64_t, std::unique_ptr<StationJob>> jobs_;
  size_t running_ = 0;
  std::shared_ptr<const std::vector<FoundInterface>> listed_;
  uint64_t lastListMs_ = 0;
  bool firstList_ = true;
  bool halted_ = false;
  bool stopping_ = false;
  uint64_t started_ = 0;
  size_t stoppedInFlight_ = 0;
};
