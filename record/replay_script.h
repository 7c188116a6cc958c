// What a replayed device does, from a recording (record/recording.h): the
// recorded requests in order, each with the reports that came after it until
// the next one (its answers, late answers of earlier requests, reports nobody
// asked for) and their delays, and the write's recorded result.
//
// ReplayState answers live requests from the script. A request that is the
// next one recorded gets that request's answers. Any other request (another
// command, another block, other bytes, or one out of the recorded order) is a
// divergence: it gets the answers of the nearest recorded request that
// matches it best (same bytes; else same command and block; else same
// command), with the block index an answer echoed put in the live request's,
// and is described in the summary. In a redacted recording the data reports
// carry no image, so a data request matches by command and block index: that
// is expected, counted apart, and no divergence. Nor is a difference of the
// host's timing alone: a request sent again where the recording has the next
// one (an answer came later than the host's wait, as on a loaded machine),
// or a recorded resend of the previous request that this run did not need;
// both are counted apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inprocess/device_shape.h"
#include "record/recording.h"

namespace recording {

using inprocess::ReportBytes;

struct ReplayAnswer {
  uint64_t delayUs = 0;  // after the request's write began (the prologue's: after the open)
  ReportBytes report{};
};

struct ReplayRequest {
  ReportBytes report{};
  bool sent = true;          // false: the recorded write failed
  uint32_t systemError = 0;  // its code
  uint64_t writeUs = 0;      // how long the recorded write took
  std::vector<ReplayAnswer> answers;
};

class ReplayScript {
 public:
  explicit ReplayScript(const Device& device);
  const Header& header() const { return header_; }
  // Reports that came before the first request, timed from the open.
  const std::vector<ReplayAnswer>& prologue() const { return prologue_; }
  const std::vector<ReplayRequest>& requests() const { return requests_; }

 private:
  Header header_;
  std::vector<ReplayAnswer> prologue_;
  std::vector<ReplayRequest> requests_;
};

// What the device does with one live request.
struct ReplayStep {
  const ReplayRequest* recorded = nullptr;  // null: nothing recorded fits; not answered
  std::vector<ReplayAnswer> answers;        // the recorded request's, echo adapted
};

struct ReplaySummary {
  int device = 0;  // the recorded device's number
  std::string serial;
  bool redacted = false;
  uint64_t recordedRequests = 0;
  uint64_t requests = 0;             // live requests that reached the device
  uint64_t asRecorded = 0;           // the next recorded request, byte for byte
  uint64_t byBlock = 0;              // a redacted recording's data, by command and block
  uint64_t resendsAdded = 0;         // the previous request again, where the recording has the next
  uint64_t resendsLeftOut = 0;       // recorded resends of the previous request this run skipped
  uint64_t divergences = 0;          // requests the recording did not see there
  uint64_t unreached = 0;            // recorded requests that were sent but never came
  std::vector<std::string> details;  // the first kMaxDetails divergences, in words
  static constexpr size_t kMaxDetails = 16;
  bool Faithful() const { return divergences == 0 && unreached == 0; }
};

class ReplayState {
 public:
  explicit ReplayState(std::shared_ptr<const ReplayScript> script);
  const ReplayScript& script() const { return *script_; }
  ReplayStep Next(const ReportBytes& request);
  ReplaySummary Summary() const;

 private:
  enum class Fit { kNone, kCommand, kBlock, kBytes };
  Fit FitOf(size_t index, const ReportBytes& request) const;
  // The recorded request nearest to the cursor with at least `fit`; npos if none.
  size_t Nearest(const ReportBytes& request, Fit fit) const;
  // The recorded request that matches `request` behind nothing but resends
  // of the previous one (and failed writes); npos if there is none.
  size_t SkippedResends(const ReportBytes& request) const;
  void Diverged(std::string text);

  std::shared_ptr<const ReplayScript> script_;
  size_t cursor_ = 0;
  std::vector<bool> used_;
  ReplaySummary summary_;
};

// Words for a request in a summary: "header", "block 15", "control", ...
std::string DescribeRequest(const ReportBytes& report);

}  // namespace recording
