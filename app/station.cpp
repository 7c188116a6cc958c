#include "app/station.h"

#include <vector>

#include "app/wildcard.h"
#include "platform/event.h"
#include "base/text.h"

namespace {

constexpr uintptr_t kTickTimer = 1;
// A unit the run could not open (no permission yet, or not found) within
// this long after it was first listed is tried again rather than recorded:
// a new node is there before the system has set its owner and mode.
constexpr uint64_t kOpenGraceMs = 3000;
constexpr uint64_t kOpenRetryMs = 100;

}  // namespace

Station::Station(MessageLoop& loop, StationSettings settings, StationHistory history,
                 StationDelegate& delegate)
    : loop_(loop),
      settings_(std::move(settings)),
      history_(std::move(history)),
      delegate_(delegate) {}

Station::~Station() { loop_.StopTimer(this, kTickTimer); }

size_t Station::Waiting() const {
  size_t n = 0;
  for (const auto& [number, unit] : roster_.Units()) {
    n += unit->present && unit->state == StationUnit::State::kWaiting ? 1 : 0;
  }
  return n;
}

Station::End Station::Run() {
  loop_.StartTimer(this, kTickTimer, settings_.tickMs, [this] { Tick(); });
  List();
  StartWaiting();
  const bool finished = loop_.RunUntil([this] { return Over(); });
  if (!finished) {
    // Every run stops after the report in flight, and its result is still
    // recorded; nothing new is started.
    stopping_ = true;
    stoppedInFlight_ = running_;
    for (auto& [number, job] : jobs_) job->Run().Stop();
    loop_.RunUntil([this] { return jobs_.empty(); }, false);
  }
  loop_.StopTimer(this, kTickTimer);
  if (!finished) return End::kStopped;
  return halted_ ? End::kHalted : End::kMaxDone;
}

bool Station::Over() const {
  const bool maxDone = settings_.maxUnits != 0 && started_ >= settings_.maxUnits;
  return (halted_ || maxDone) && jobs_.empty();
}

void Station::Tick() {
  if (halted_ || stopping_) {
    ConcludeRetries();
    return;
  }
  const uint64_t now = platform::MonotonicMs();
  const bool changed = settings_.nodesChanged && settings_.nodesChanged();
  if (changed || now >= lastListMs_ + settings_.listEveryMs) List();
  StartWaiting();
}

bool Station::Chosen(const Device& d) const {
  if (settings_.serialPattern && !WildcardMatch(*settings_.serialPattern, d.serial)) return false;
  if (!settings_.portPattern) return true;
  if (WildcardMatch(*settings_.portPattern, d.location)) return true;
  for (const auto& location : d.interfaceLocations) {
    if (WildcardMatch(*settings_.portPattern, location)) return true;
  }
  return false;
}

void Station::List() {
  const uint64_t now = platform::MonotonicMs();
  const Inventory inventory = TakeInventory();
  lastListMs_ = now;
  listed_ = inventory.interfaces;
  const StationRoster::Changes changes = roster_.Update(inventory, now);
  for (StationUnit* unit : changes.arrived) {
    if (!Chosen(unit->device)) {
      unit->state = StationUnit::State::kIgnored;
      continue;
    }
    // Only a unit plugged in when the station starts can have a result
    // already: any later one is a plugging the record cannot know.
    const std::string* earlier = nullptr;
    if (firstList_) {
      const auto it = history_.resultOf.find(unit->key);
      if (it != history_.resultOf.end()) earlier = &it->second;
    }
    unit->state = earlier ? StationUnit::State::kDone : StationUnit::State::kWaiting;
    delegate_.Arrived(*unit, earlier);
  }
  if (firstList_) {
    firstList_ = false;
    history_.resultOf.clear();
  }
  for (StationUnit* unit : changes.left) {
    const uint64_t number = unit->number;
    if (unit->state != StationUnit::State::kIgnored) delegate_.Left(*unit);
    const auto job = jobs_.find(number);
    if (job == jobs_.end()) {
      roster_.Forget(number);
    } else if (unit->state == StationUnit::State::kWaiting) {
      Record(*unit);  // gone before a retried open: its last try is its result
    }
  }
  if (!changes.arrived.empty() || !changes.left.empty()) delegate_.Changed();
}

void Station::StartWaiting() {
  if (halted_ || stopping_) return;
  const uint64_t now = platform::MonotonicMs();
  std::vector<uint64_t> due;
  for (const auto& [number, unit] : roster_.Units()) {
    if (unit->present && unit->state == StationUnit::State::kWaiting && unit->retryAtMs <= now) {
      due.push_back(number);
    }
  }
  for (uint64_t number : due) {
    if (running_ >= settings_.maxInFlight) return;
    StationUnit* unit = roster_.Find(number);
    if (unit == nullptr) continue;
    const bool maxDone = settings_.maxUnits != 0 && started_ >= settings_.maxUnits;
    if (maxDone && !unit->started) continue;
    if (!Start(*unit)) return;
  }
}

bool Station::Start(StationUnit& unit) {
  if (!unit.started) {
    if (settings_.oncePerSerial) {
      const char* refusal = nullptr;
      if (unit.device.serial.empty()) {
        refusal = reason::kNoSerial;
      } else if (history_.completeSerials.count(unit.device.serial)) {
        refusal = reason::kAlreadyComplete;
      }
      if (refusal) {
        unit.state = StationUnit::State::kDone;
        if (!delegate_.Refused(unit, refusal)) halted_ = true;
        delegate_.Changed();
        return !halted_;
      }
    }
    if (!delegate_.Starting(unit)) {
      halted_ = true;
      return false;
    }
    unit.started = true;
    ++started_;
  }
  jobs_.erase(unit.number);  // the run of a try whose open failed
  const uint64_t number = unit.number;
  std::unique_ptr<StationJob> job =
      delegate_.MakeJob(unit, [this, number] { loop_.Post([this, number] { Conclude(number); }); });
  UpgradeRun& run = job->Run();
  // The run opens the unit from the station's listing, whatever else is
  // plugged in: its own interfaces only, so no table of one run limits how
  // many units a station serves.
  auto own = std::make_shared<std::vector<FoundInterface>>();
  if (listed_) {
    for (const FoundInterface& found : *listed_) {
      for (const std::string& path : unit.device.interfaces) {
        if (base::Utf16ToUtf8(found.path) == path) own->push_back(found);
      }
    }
  }
  run.UseDiscovery(std::move(own));
  run.SetDevicePath(unit.device.openPath);
  const FirmwareImage image = settings_.image;
  run.SetImageLocator([image](FirmwareImage& to) {
    to = image;
    return true;
  });
  unit.state = StationUnit::State::kRunning;
  ++running_;
  jobs_[number] = std::move(job);
  delegate_.Changed();
  run.OnUpgrade();  // a unit that cannot be opened has its message at once (posted)
  return true;
}

void Station::Conclude(uint64_t number) {
  StationUnit* unit = roster_.Find(number);
  const auto it = jobs_.find(number);
  if (unit == nullptr || it == jobs_.end() || unit->state != StationUnit::State::kRunning) return;
  --running_;
  const RunOutcome& outcome = it->second->Run().Outcome();
  const uint64_t now = platform::MonotonicMs();
  // Nothing was sent: a unit listed a moment ago is tried again.
  if (outcome.result == RunOutcome::Result::kNotConnected && !halted_ && !stopping_ &&
      unit->present && now < unit->seenMs + kOpenGraceMs) {
    unit->state = StationUnit::State::kWaiting;
    unit->retryAtMs = now + kOpenRetryMs;
    delegate_.Changed();
    return;
  }
  Record(*unit);
}

void Station::Record(StationUnit& unit) {
  const uint64_t number = unit.number;
  StationJob& job = *jobs_.at(number);
  if (!delegate_.Finished(unit, job)) halted_ = true;
  if (settings_.oncePerSerial && job.Run().Outcome().result == RunOutcome::Result::kComplete) {
    history_.completeSerials.insert(unit.device.serial);
  }
  unit.state = StationUnit::State::kDone;
  jobs_.erase(number);
  if (!unit.present) roster_.Forget(number);
  delegate_.Changed();
  StartWaiting();
}

void Station::ConcludeRetries() {
  std::vector<uint64_t> waiting;
  for (const auto& [number, job] : jobs_) {
    const StationUnit* unit = roster_.Find(number);
    if (unit && unit->state == StationUnit::State::kWaiting) waiting.push_back(number);
  }
  for (uint64_t number : waiting) {
    if (StationUnit* unit = roster_.Find(number)) Record(*unit);
  }
}
