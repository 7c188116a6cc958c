#include "upgrade_job.h"

#include "app/run_explanation.h"
#include "app/stand_in.h"
#include "base/json_text.h"
#include "base/text.h"
#include "platform/program_system.h"
#include "recorder.h"
#include "sha256.h"

Reason LoadImage(const Arguments& args, Image& loaded, std::string& error) {
  std::string what = "the built-in firmware";
  if (args.image) {
    what = "--image " + *args.image;
    bool unreadable = false;
    if (!sys::ReadBoundedFile(*args.image, static_cast<size_t>(kMaxImageSize), loaded.fileBytes,
                              error, unreadable)) {
      error = "--image " + error;
      return unreadable ? Reason::kImageUnreadable : Reason::kImageUnfit;
    }
    // The image points into fileBytes, so those bytes must stay unchanged and alive for as long as
    // the image is used.
    loaded.image.data = loaded.fileBytes.data();
    loaded.image.size = static_cast<int32_t>(loaded.fileBytes.size());
  } else if (!LocateEmbeddedImage(loaded.image)) {
    error = "the built-in firmware image is not available";
    return Reason::kNoImage;
  }
  loaded.sha256 = Sha256Hex(loaded.image.data, static_cast<size_t>(loaded.image.size));
  // Compared as text, so the expected digest must already be in lowercase hex, as Sha256Hex writes
  // it.
  if (args.expectSha256 && *args.expectSha256 != loaded.sha256) {
    error = what + ": its SHA-256 is " + loaded.sha256 + ", not " + *args.expectSha256 +
            " as --expect-sha256 says; nothing was written";
    return Reason::kImageMismatch;
  }
  return Reason::kNone;
}

std::optional<Verdict> PrepareRuns(const Arguments& args, Image& image,
                                   CommandRecorder* recorder) {
  std::string error;
  if (const Reason refused = LoadImage(args, image, error); refused != Reason::kNone) {
    return Refusal(refused, "tarnix-upgrade-cli: " + error);
  }
  if (HoldsBackStandIn(image.image, args.allowStandIn || StandInAllowedByEnvironment())) {
    return Refusal(Reason::kStandIn,
                   "tarnix-upgrade-cli: " + StandInRefusalText(FrontEnd::kCommandLine),
                   base::Utf16ToUtf8(kMsgFailed));
  }
  // The last of the checks, so that a refused image opens no recording.
  if (recorder && args.record && !recorder->Open(*args.record, args.recordRedact, error)) {
    return Refusal(Reason::kUsage, "tarnix-upgrade-cli: --record " + error);
  }
  return std::nullopt;
}

std::string ResultMessage(const Job& job) {
  return job.run.Outcome().result == RunOutcome::Result::kReady
             ? kMsgReady
             : base::Utf16ToUtf8(job.view.Message());
}

// Blocks count from 0, so the number of the failed block is also the count of those before it: a
// failure at block 5 means 0 to 4 were acknowledged, which gives 5. Without a failed block, an
// incomplete run gives 0.
int BlocksAcknowledged(const RunOutcome& o) {
  if (o.result == RunOutcome::Result::kComplete) return o.blocks;
  // A failed block was the first not acknowledged; the header has none.
  if (o.failure && o.failure->block) return *o.failure->block;
  return 0;
}

StartEvent StartOf(const Job& job, const Image& image, bool dryRun) {
  StartEvent e;
  e.run = job.number;
  e.time = base::UtcTimeStamp();
  e.device = &job.device;
  e.image = image.Facts();
  e.dryRun = dryRun;
  return e;
}

ResultEvent ResultOf(const Job& job, const Image& image) {
  const RunOutcome& o = job.run.Outcome();
  const Explanation x = Explain(o);
  ResultEvent e;
  e.run = job.number;
  e.time = base::UtcTimeStamp();
  e.identity = Identity::Of(job.device);
  e.device = &job.device;
  // A reason code alone makes the result "failed"; the outcome chooses between "ready" and
  // "complete" only when there is none.
  e.result = x.code != nullptr ? "failed"
             : o.result == RunOutcome::Result::kReady ? "ready"
                                                       : "complete";
  e.reason = x.code;
  e.detail = x.detail;
  e.block = x.block;
  e.attempts = x.attempts;
  if (x.systemCode) e.systemError = static_cast<int64_t>(*x.systemCode);
  e.message = ResultMessage(job);
  e.image = image.Facts();
  // A run with no block total leaves both counts at the event's defaults instead of telling 0 of
  // 0.
  if (o.blocks > 0) {
    e.blocks = BlocksAcknowledged(o);
    e.totalBlocks = o.blocks;
  }
  // A negative time stands for no time to tell; zero is told as a time.
  if (const double seconds = job.view.TransferSeconds(); seconds >= 0) e.seconds = seconds;
  e.partialImage = o.stopped;
  e.channelText = x.channelText;
  return e;
}
