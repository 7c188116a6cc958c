/*
 * Turns one recorded device into a list of requests, each with the reports that followed it, and
 * picks from that list the answers to live requests. ReplayScript builds the list once and it
 * stays constant afterwards; ReplayState walks it with a cursor and keeps the counters. Next tries
 * the cheapest explanation first (in place, repeated, resends skipped) and calls a request a
 * divergence only when these fail, so the order of its tests decides which counter grows.
 * ReplayState takes no lock itself: ReplayDevice calls Next and Summary with its own lock held.
 */
#include "record/replay_script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/protocol_mq84.h"
#include "protocol/report.h"

namespace recording {
namespace {

ReportBytes BytesOf(const Report& report) {
  ReportBytes bytes;
  std::memcpy(bytes.data(), report.bytes, kReportLength);
  return bytes;
}

uint8_t ChecksumOf(const ReportBytes& r) {
  return ReportChecksum(r.data(), kReportLength - 1);
}

}  // namespace

std::string DescribeRequest(const ReportBytes& r) {
  char text[48];
  switch (r[0]) {
    case CProtocolMQ84::kHeaderCommand:
      return "header";
    case CProtocolMQ84::kDataCommand:
      // The index is big-endian in bytes 1 and 2: 1 and 15 give 1 * 256 + 15, "block 271".
      std::snprintf(text, sizeof text, "block %d", r[1] << 8 | r[2]);
      return text;
    case CProtocolMQ84::kControlCommand:
      return "control";
    default:
      std::snprintf(text, sizeof text, "command 0x%02x", r[0]);
      return text;
  }
}

ReplayScript::ReplayScript(const Device& device) : header_(device.header) {
  // In the order of their times: a front end writes a write's line when its
  // result is in, and a recording edited by hand may be in any order.
  std::vector<const Event*> events;
  events.reserve(device.events.size());
  for (const auto& e : device.events) events.push_back(&e);
  // Stable, so that events with equal times keep their written order: an answer written after its
  // request with the same time stays behind it.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto* a, const auto* b) { return a->timeUs < b->timeUs; });
  uint64_t requestStart = 0;
  for (const Event* e : events) {
    if (e->outgoing) {
      ReplayRequest r;
      r.report = BytesOf(e->report);
      // A write without a recorded result counts as sent; otherwise Next could step past it as a
      // failed one.
      r.sent = e->sent.value_or(true);
      r.systemError = e->systemError;
      r.writeUs = e->writeUs;
      requests_.push_back(std::move(r));
      requestStart = e->timeUs;
      continue;
    }
    ReplayAnswer a;
    a.report = BytesOf(e->report);
    if (requests_.empty()) {
      a.delayUs = e->timeUs;
      prologue_.push_back(a);
    } else {
      // Cannot wrap below zero, because the events are sorted. A request at 5000 with reports at
      // 5800 and 7000 gets delays of 800 and 2000, both from the request and not from each other.
      a.delayUs = e->timeUs - requestStart;
      requests_.back().answers.push_back(a);
    }
  }
}

// The parameter is moved from first, so used_ takes its size through the member; this relies on
// script_ being declared before used_. The script must not be null.
ReplayState::ReplayState(std::shared_ptr<const ReplayScript> script)
    : script_(std::move(script)), used_(script_->requests().size(), false) {
  summary_.device = script_->header().device;
  summary_.serial = script_->header().serial;
  summary_.redacted = script_->header().redacted;
  summary_.recordedRequests = script_->requests().size();
}

ReplayState::Fit ReplayState::FitOf(size_t index, const ReportBytes& request) const {
  const ReportBytes& recorded = script_->requests()[index].report;
  if (recorded == request) return Fit::kBytes;
  if (recorded[0] != request[0]) return Fit::kNone;
  const bool sameBlock = recorded[1] == request[1] && recorded[2] == request[2];
  // A redacted recording's data report is its block: nothing more is known.
  if (sameBlock && script_->header().redacted && request[0] == CProtocolMQ84::kDataCommand) {
    // Ranked as a full match although the bytes may differ; Next tells the two apart by comparing
    // the reports again.
    return Fit::kBytes;
  }
  return sameBlock ? Fit::kBlock : Fit::kCommand;
}

size_t ReplayState::Nearest(const ReportBytes& request, Fit fit) const {
  size_t best = std::string::npos;
  size_t bestKey = 0;
  const size_t n = script_->requests().size();
  for (size_t j = 0; j < n; ++j) {
    // Relies on Fit being declared from weakest to strongest, so a better match than the one asked
    // for is accepted too.
    if (FitOf(j, request) < fit) continue;
    // Nearest to the cursor, ahead of it before behind it at the same distance.
    const size_t key = j >= cursor_ ? 2 * (j - cursor_) : 2 * (cursor_ - j) - 1;
    if (best == std::string::npos || key < bestKey) {
      best = j;
      bestKey = key;
    }
  }
  return best;
}

size_t ReplayState::SkippedResends(const ReportBytes& request) const {
  const auto& requests = script_->requests();
  // At 0 no recorded request has been answered yet, so there is no previous one whose resends
  // could be skipped.
  if (cursor_ == 0) return std::string::npos;
  for (size_t j = cursor_; j < requests.size(); ++j) {
    if (FitOf(j, request) == Fit::kBytes) return j;
    if (requests[j].sent && FitOf(j, requests[cursor_ - 1].report) != Fit::kBytes) break;
  }
  return std::string::npos;
}

void ReplayState::Diverged(std::string text) {
  ++summary_.divergences;
  // Only the texts are capped; the count above goes on growing.
  if (summary_.details.size() < ReplaySummary::kMaxDetails) summary_.details.push_back(text);
}

ReplayStep ReplayState::Next(const ReportBytes& request) {
  const auto& requests = script_->requests();
  const uint64_t number = ++summary_.requests;
  size_t chosen = std::string::npos;
  // In place: the next recorded request, past recorded writes that failed
  // (a write that failed before it reached the device is not seen here).
  for (size_t j = cursor_; j < requests.size(); ++j) {
    if (FitOf(j, request) == Fit::kBytes) {
      chosen = j;
      break;
    }
    // A recorded write that was sent may not be passed over silently, so the search in place ends
    // at the first one that does not match.
    if (requests[j].sent) break;
  }
  // A resend the recording does not have: the previous request again.
  const bool repeat =
      chosen == std::string::npos && cursor_ > 0 && FitOf(cursor_ - 1, request) == Fit::kBytes;
  if (chosen != std::string::npos) {
    const bool byBlock = requests[chosen].report != request;
    ++(byBlock ? summary_.byBlock : summary_.asRecorded);
  } else if (repeat) {
    chosen = cursor_ - 1;
    ++summary_.resendsAdded;
  } else if (const size_t ahead = SkippedResends(request); ahead != std::string::npos) {
    // Recorded resends of the previous request that this run did without.
    for (size_t j = cursor_; j < ahead; ++j) used_[j] = true;
    // With the cursor at 3 and the match at 5, entries 3 and 4 are marked used, so that Summary
    // does not report them as unreached, and the count grows by 2.
    summary_.resendsLeftOut += ahead - cursor_;
    chosen = ahead;
    ++(requests[chosen].report != request ? summary_.byBlock : summary_.asRecorded);
  } else {
    const std::string live =
        "request " + std::to_string(number) + " (" + DescribeRequest(request) + ")";
    const std::string expected = cursor_ < requests.size()
                                     ? "recorded request " + std::to_string(cursor_ + 1) + " (" +
                                           DescribeRequest(requests[cursor_].report) + ")"
                                     : "the end of the recording";
    auto as = [&](size_t j) {
      return "; answered as recorded request " + std::to_string(j + 1) + " (" +
             DescribeRequest(requests[j].report) + ")";
    };
    // From strictest to loosest, so a looser match is used only if the whole recording has no
    // better one.
    if ((chosen = Nearest(request, Fit::kBytes)) != std::string::npos) {
      Diverged(live + " came where the recording has " + expected + as(chosen));
    } else if ((chosen = Nearest(request, Fit::kBlock)) != std::string::npos) {
      Diverged(live + " differs in its bytes from every recorded one" + as(chosen));
    } else if ((chosen = Nearest(request, Fit::kCommand)) != std::string::npos) {
      Diverged(live + " is one the recording never saw" + as(chosen));
    } else {
      Diverged(live + " has a command the recording never saw; not answered");
      // Cursor and used marks stay as they were; ReplayDevice takes the null `recorded` as a write
      // that succeeds without an answer.
      return {};
    }
  }
  // Keeps cursor_ - 1 the request answered last. A repeat leaves the cursor alone, so the next
  // recorded request can still match in place; a divergence may move it backwards as well as
  // forwards.
  if (!repeat) cursor_ = chosen + 1;
  used_[chosen] = true;
  const ReplayRequest& recorded = requests[chosen];
  ReplayStep step;
  // Points into the script, so it is valid only while the script lives; the answers are copied
  // because the echo is changed below.
  step.recorded = &recorded;
  step.answers = recorded.answers;
  // An answer that echoed the recorded request's block index echoes the
  // live request's, as the device would have answered it.
  const bool otherIndex = recorded.report[1] != request[1] || recorded.report[2] != request[2];
  if (otherIndex) {
    for (ReplayAnswer& a : step.answers) {
      ReportBytes& r = a.report;
      if (r[0] != static_cast<uint8_t>(recorded.report[0] + 1) || r[1] != recorded.report[1] ||
          r[2] != recorded.report[2]) {
        continue;
      }
      // Resealed only if the recorded checksum was right, so an answer recorded with a bad
      // checksum still arrives with one.
      const bool sealed = ChecksumOf(r) == r[kReportLength - 1];
      r[1] = request[1];
      r[2] = request[2];
      if (sealed) r[kReportLength - 1] = ChecksumOf(r);
    }
  }
  return step;
}

ReplaySummary ReplayState::Summary() const {
  ReplaySummary s = summary_;
  s.unreached = 0;
  const auto& requests = script_->requests();
  for (size_t j = 0; j < requests.size(); ++j) {
    // Failed writes are left out, since Next may pass them without marking them used. Counted on a
    // copy, so a call during the run counts requests still to come as unreached.
    if (!used_[j] && requests[j].sent) ++s.unreached;
  }
  return s;
}

}  // namespace recording
