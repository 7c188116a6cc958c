// tarnix-upgrade-cli upgrade: one device, or a batch with --all, each run
// told to the output forms as it goes, and the batch's verdict.
#include <functional>
#include <memory>
#include <vector>

#include "app/run_explanation.h"
#include "base/text.h"
#include "command_loop.h"
#include "commands.h"
#include "device_choice.h"
#include "interrupts.h"
#include "recorder.h"
#include "render/report_log.h"
#include "replay_report.h"
#include "upgrade_job.h"

namespace {

// Starts every run, waits for every result; on an interrupt asks each run to
// stop after the report in flight and still waits for its result. True when
// interrupted.
bool RunJobs(MessageLoop& loop, std::vector<std::unique_ptr<Job>>& jobs, const Arguments& args,
             const Image& image, ReportTrace* trace, CommandRecorder& recorder, Renderer& forms,
             const std::function<void(Job&)>& report) {
  for (auto& job : jobs) {
    recorder.AttachTaps(job->run, trace ? trace->Source(job->device.Label()) : nullptr,
                        recorder.BeginDevice(job->device, image.image.size, image.sha256));
    forms.Started(StartOf(*job, image, args.dryRun));
    if (args.dryRun) {
      job->run.Probe();
      report(*job);
    } else {
      job->run.OnUpgrade();
    }
  }
  auto allIn = [&] {
    for (const auto& job : jobs) {
      if (!job->reported) return false;
    }
    return true;
  };
  // Every result in before an interrupt: the batch ended as it would have.
  if (loop.RunUntil(allIn)) return false;
  for (auto& job : jobs) job->run.Stop();
  loop.RunUntil(allIn, false);
  return true;
}

// The batch's exit status and last line from each device's result.
Verdict Tally(const Arguments& args, const std::vector<std::unique_ptr<Job>>& jobs,
              bool interrupted) {
  size_t complete = 0;
  size_t denied = 0;
  size_t busy = 0;
  Reason single = Reason::kNone;
  std::string singleMessage;
  for (const auto& job : jobs) {
    const Reason reason = ReasonOfCode(Explain(job->run.Outcome()).code);
    if (reason == Reason::kNone) ++complete;
    if (reason == Reason::kNoPermission) ++denied;
    if (reason == Reason::kDeviceBusy) ++busy;
    single = reason;
    singleMessage = base::Utf16ToUtf8(job->view.Message());
  }
  const size_t n = jobs.size();
  const std::string failed = base::Utf16ToUtf8(kMsgFailed);
  const std::string notConnected = base::Utf16ToUtf8(kMsgNotConnected);
  // A batch whose every device completed before the stop took effect holds
  // the image everywhere: it is complete, interrupt or not.
  if (interrupted && complete < n) {
    return RunVerdict(Reason::kInterrupted, ExitStatusOf(Reason::kInterrupted), failed, n,
                      complete);
  }
  if (complete == n) {
    return RunVerdict(Reason::kNone, exit_status::kComplete,
                      args.dryRun ? std::string(kMsgReady) : base::Utf16ToUtf8(kMsgComplete), n,
                      n);
  }
  if (denied == n) {
    return RunVerdict(Reason::kNoPermission, ExitStatusOf(Reason::kNoPermission), notConnected,
                      n, 0);
  }
  if (busy == n) {
    return RunVerdict(Reason::kDeviceBusy, ExitStatusOf(Reason::kDeviceBusy), notConnected, n,
                      0);
  }
  if (n == 1) {
    // One device: its own status, and the run's own message.
    return RunVerdict(single, ExitStatusOf(single),
                      singleMessage.empty() ? failed : singleMessage, n, complete);
  }
  // A batch of found devices that did not all complete has failed, whatever
  // each device's reason.
  return RunVerdict(Reason::kNone, exit_status::kFailed, failed, n, complete);
}

// The batch's verdict, naming each device that did not complete.
Verdict RunsVerdict(const Arguments& args, const std::vector<std::unique_ptr<Job>>& jobs,
                    bool interrupted) {
  Verdict v = Tally(args, jobs, interrupted);
  for (const auto& job : jobs) {
    if (const char* code = Explain(job->run.Outcome()).code) {
      v.notComplete.push_back(job->device.Label() + " (" + code + ")");
    }
  }
  return v;
}

}  // namespace

Verdict UpgradeCommand(const Arguments& args, const CommandContext& context, Forms& forms) {
  Image image;
  CommandRecorder recorder;
  if (auto refused = PrepareRuns(args, image, &recorder)) return *refused;
  CommandLoop command(InterruptedLoop(), Interrupted());
  if (!command.Valid()) return SetUpFailure(args, command.Failure());
  MessageLoop& loop = command.Loop();

  const Inventory inventory = WaitForDevices(args, context, Interrupted(), forms);
  Choice choice = ChooseDevices(args, inventory, Interrupted().load());
  if (choice.refusal) return *choice.refusal;

  forms.OpenBoard();
  forms.Chosen(choice.devices.size());
  VerboseTrace trace(args.verbose, forms);
  // Each device's result is told as soon as it is in.
  const std::function<void(Job&)> report = [&forms, &image](Job& job) {
    if (job.reported) return;
    job.reported = true;
    ResultEvent result = ResultOf(job, image);
    const NextStep step = NextStepFor(job.run.Outcome(), FrontEnd::kCommandLine);
    result.nextStep = step.sentence;
    result.fixCommand = step.command;
    forms.Finished(result);
  };
  std::vector<std::unique_ptr<Job>> jobs;
  for (size_t i = 0; i < choice.devices.size(); ++i) {
    jobs.push_back(std::make_unique<Job>(loop, forms, i + 1, std::move(choice.devices[i]),
                                         image.Blocks(), forms.BoardOpen(), report));
    jobs.back()->run.UseDiscovery(inventory.interfaces);
    FirmwareImage shared = image.image;
    jobs.back()->run.SetImageLocator([shared](FirmwareImage& to) {
      to = shared;
      return true;
    });
  }
  const bool interrupted = RunJobs(loop, jobs, args, image, trace.Get(), recorder, forms, report);
  trace.End();
  std::vector<recording::Outcome> outcomes;
  for (const auto& job : jobs) outcomes.push_back(RecordedOutcome(job->run.Outcome(), ResultMessage(*job)));
  if (const auto recorded = recorder.Finish(outcomes)) forms.Recorded(*recorded);
  if (context.emulated) {
    for (const ReplayEvent& replay : ReplaysOfTheBus()) forms.Replayed(replay);
  }
  return RunsVerdict(args, jobs, interrupted);
}

Verdict SetUpFailure(const Arguments& args, const std::string& why) {
  // The station's --json still ends with its summary.
  if (args.command != Arguments::Command::kUpgrade) return Refusal(Reason::kNotStarted, why);
  Verdict v = RunVerdict(Reason::kNotStarted, ExitStatusOf(Reason::kNotStarted),
                         base::Utf16ToUtf8(kMsgFailed), 0, 0);
  v.explanation.push_back(why);
  return v;
}
