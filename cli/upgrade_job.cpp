/*
 * Settles which image is sent and turns a job's outcome into the lines shown for it. PrepareRuns
 * checks the image before it opens the recording. AnnounceStart and ReportResult then write a text
 * line through out::ErrorLine and, with --json, an event through out::OutputLine. The result's
 * text and event both draw on Explain and ResultMessage, so the two agree on reason and message.
 */
#include "upgrade_job.h"

#include "recorder.h"
#include "verdict.h"

#include "identity.h"
#include "json_writer.h"
#include "output.h"
#include "reasons.h"
#include "sha256.h"
#include "platform/program_system.h"

// The image a run sends: --image read once and bounded, or the built-in one;
// refused when --expect-sha256 names another.
int LoadImage(const Arguments& args, Image& loaded, std::string& error, const char*& code) {
  std::string what = "the built-in firmware";
  if (args.image) {
    what = "--image " + *args.image;
    bool unreadable = false;
    if (!sys::ReadBoundedFile(*args.image, static_cast<size_t>(kMaxImageSize), loaded.fileBytes,
                              error, unreadable)) {
      error = "--image " + error;
      code = unreadable ? reason::kImageUnreadable : reason::kImageUnfit;
      return unreadable ? exit_status::kNoInput : exit_status::kDataError;
    }
    // The image points into fileBytes rather than holding bytes of its own: fileBytes must stay
    // unchanged while the image is in use, and a copied Image would still point into the first
    // one's buffer.
    loaded.image.data = loaded.fileBytes.data();
    loaded.image.size = static_cast<int32_t>(loaded.fileBytes.size());
  } else if (!LocateEmbeddedImage(loaded.image)) {
    error = "the built-in firmware image is not available";
    code = reason::kNoImage;
    return exit_status::kFailed;
  }
  loaded.sha256 = Sha256Hex(loaded.image.data, static_cast<size_t>(loaded.image.size));
  // Compared as text, so the expected value must be spelled exactly as Sha256Hex writes it.
  if (args.expectSha256 && *args.expectSha256 != loaded.sha256) {
    error = what + ": its SHA-256 is " + loaded.sha256 + ", not " + *args.expectSha256 +
            " as --expect-sha256 says; nothing was written";
    code = reason::kImageMismatch;
    return exit_status::kDataError;
  }
  // No refusal: PrepareRuns takes zero and above as an exit status, hence a negative value here.
  return -1;
}

std::string ResultMessage(const Job& job) {
  return job.run.Outcome().result == RunOutcome::Result::kReady ? kMsgReady
                                                                : out::Utf8(job.view.Message());
}

// Blocks count from 0, so the number of a failed block is also how many came before it: a failure
// at block 5 means 0 to 4 were acknowledged, and gives 5.
int BlocksAcknowledged(const RunOutcome& o) {
  if (o.result == RunOutcome::Result::kComplete) return o.blocks;
  // A failed block was the first not acknowledged; the header has none.
  if (o.failure && o.failure->block) return *o.failure->block;
  // Reached by a ready outcome, and by a failure that is tied to no block.
  return 0;
}

JsonLine ResultEvent(const Job& job, const Image& image) {
  const RunOutcome& o = job.run.Outcome();
  const Explanation e = Explain(o);
  const bool ready = o.result == RunOutcome::Result::kReady;
  JsonLine line("result");
  AddIdentity(line, job.device);
  // A null code from Explain means the run did not fail; only then does ready or complete matter.
  line.Add("result", e.code == nullptr ? (ready ? "ready" : "complete") : "failed");
  if (e.code) line.Add("reason", e.code).Add("detail", e.detail);
  if (e.block) line.Add("block", *e.block);
  if (e.attempts) line.Add("attempts", *e.attempts);
  if (e.systemCode) line.Add("system_error", static_cast<int64_t>(*e.systemCode));
  line.Add("message", ResultMessage(job))
      .Add("image_size", static_cast<int64_t>(image.image.size))
      .Add("image_sha256", image.sha256);
  if (o.blocks > 0) line.Add("blocks", BlocksAcknowledged(o)).Add("total_blocks", o.blocks);
  // A negative time means there is none to report, and the field is left out; zero is still
  // written.
  const double seconds = job.view.TransferSeconds();
  if (seconds >= 0) line.AddSeconds("seconds", seconds);
  return line;
}

// A device's result line, and its JSON result event, as soon as it is in.
void ReportResult(Job& job, const Arguments& args, const Image& image) {
  // One report per job, however often this is called; the flag is set before any output, so a call
  // made from within the drawing or writing below returns here.
  if (job.reported) return;
  job.reported = true;
  const RunOutcome& o = job.run.Outcome();
  const Explanation e = Explain(o);
  const bool ready = o.result == RunOutcome::Result::kReady;
  job.view.DrawState(e.code ? e.code : ready ? "ready" : "complete");
  if (args.json) out::OutputLine(ResultEvent(job, image).Text());
  out::ErrorLine(ResultText(job));
  if (args.verbose && !e.channelText.empty()) {
    out::ErrorLine(job.device.Label() + ": channel: " + e.channelText);
  }
}

std::string ResultText(const Job& job) {
  const Explanation e = Explain(job.run.Outcome());
  std::string text = job.device.Label() + ": " + ResultMessage(job);
  if (e.code) {
    // A failed run that was stopped gets both parts in one bracket, as in "label: message (detail;
    // partial-image text)".
    text += " (" + e.detail;
    if (job.run.Outcome().stopped) text += std::string("; ") + kPartialImage;
    text += ")";
  }
  return text;
}

JsonLine StartEvent(const Device& d, const Image& image, bool dryRun) {
  JsonLine line("start");
  AddIdentity(line, d);
  line.Add("interfaces", d.interfaces)
      .Add("image_size", static_cast<int64_t>(image.image.size))
      .Add("image_sha256", image.sha256)
      .Add("dry_run", dryRun);
  return line;
}

std::string StartText(const Device& d, bool dryRun) {
  return d.Label() + ": " + (dryRun ? "checking" : "upgrading") + " " + d.Ids() +
         " serial=" + d.serial + " location=" + d.location + " name=" + d.productName;
}

void AnnounceStart(const Job& job, const Arguments& args, const Image& image) {
  if (args.json) out::OutputLine(StartEvent(job.device, image, args.dryRun).Text());
  out::ErrorLine(StartText(job.device, args.dryRun));
}

std::optional<Verdict> PrepareRuns(const Arguments& args, Image& image,
                                   CommandRecorder& recorder) {
  std::string error;
  const char* refusedFor = nullptr;
  // The image comes first, so a refused one returns before the recording is opened. LoadImage sets
  // the reason on each of its refusals, so refusedFor is not null when it is used.
  if (const int refused = LoadImage(args, image, error, refusedFor); refused >= 0) {
    return Refusal(refused, refusedFor, "tarnix-upgrade-cli: " + error);
  }
  if (args.record && !recorder.Open(*args.record, args.recordRedact, error)) {
    return Refusal(exit_status::kUsage, reason::kUsage, "tarnix-upgrade-cli: --record " + error);
  }
  return std::nullopt;
}
