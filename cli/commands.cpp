#include "commands.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/firmware_image.h"
#include "app/message_loop.h"
#include "app/upgrade_run.h"
#include "devices/device_manager.h"
#include "output.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "terminal_view.h"

namespace {

constexpr const char* kUdevRule = "70-tarnix-upgrade.rules";

std::atomic<MessageLoop*> g_loop{nullptr};
std::atomic<bool> g_interrupted{false};

std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

// Discovers the supported devices present now.
void DiscoverNow(DeviceManager& manager) {
  manager.BuildCatalogue();
  manager.Discover();
}

// The image from --image: a regular file of 1 to 65,536 bytes, read whole.
bool ReadImageFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = "--image " + path + ": no such file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "--image " + path + ": not a regular file";
    return false;
  }
  if (st.st_size == 0) {
    error = "--image " + path + ": the file is empty";
    return false;
  }
  if (st.st_size > kMaxImageSize) {
    error = "--image " + path + ": " + std::to_string(st.st_size) +
            " bytes; the device takes at most " + std::to_string(kMaxImageSize);
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(file), {});
  if (!file.good() && !file.eof()) {
    error = "--image " + path + ": cannot be read";
    return false;
  }
  if (bytes.size() != static_cast<size_t>(st.st_size)) {
    error = "--image " + path + ": changed while being read";
    return false;
  }
  return true;
}

void TapReport(void*, bool outgoing, const uint8_t* report, int length) {
  out::LogReport(outgoing, report, length);
}

// One device's upgrade: its view and its run.
struct DeviceJob {
  DeviceJob(MessageLoop& loop, TerminalView::Style style) : view(loop, style), run(view) {
    view.Attach(run);
  }
  TerminalView view;
  UpgradeRun run;
};

// Why a run did not complete, in one line without the device's name.
std::string ReasonOf(const RunOutcome& o, const std::string& device) {
  std::string line;
  switch (o.result) {
    case RunOutcome::Result::kNoImage:
      return "the firmware image is not available";
    case RunOutcome::Result::kNotStarted:
      return "the upgrade could not be started";
    case RunOutcome::Result::kNotConnected:
      if (o.openError == platform::error::kAccessDenied) {
        return "present, but no permission to open it; install the udev rule " +
               std::string(kUdevRule) + " (see the README)";
      }
      if (!device.empty()) {
        return "present, but it could not be opened (system error " + std::to_string(o.openError) +
               ")";
      }
      return "no supported device found";
    default:
      break;
  }
  if (o.stopped) line += "interrupted; ";
  if (o.failedBlock == -1) {
    line += "the header was not acknowledged";
  } else if (o.failedBlock >= 0) {
    line += "block " + std::to_string(o.failedBlock) + " of " + std::to_string(o.blocks) +
            " was not acknowledged";
  } else {
    line += "the download was refused";
  }
  line += " after " + std::to_string(o.attempts) + " attempt" + (o.attempts == 1 ? "" : "s");
  const std::string error = out::Utf8(o.channelError);
  line += error.empty() ? "; no channel error" : "; channel error: " + error;
  return line;
}

int StatusOf(const RunOutcome& o) {
  switch (o.result) {
    case RunOutcome::Result::kComplete:
      return exit_status::kComplete;
    case RunOutcome::Result::kNotConnected:
      return exit_status::kNotConnected;
    default:
      return exit_status::kFailed;
  }
}

void PrintResult(const DeviceJob& job, bool json, bool withDevice) {
  const RunOutcome& o = job.run.Outcome();
  const std::string device = out::Utf8(o.devicePath);
  const std::string message = out::Utf8(job.view.Message());
  const bool failed = o.result != RunOutcome::Result::kComplete;
  const std::string reason = failed ? ReasonOf(o, device) : "";
  const std::string detail = device.empty() ? reason : "device " + device + ": " + reason;
  if (json) {
    const char* result = o.result == RunOutcome::Result::kComplete       ? "complete"
                         : o.result == RunOutcome::Result::kNotConnected ? "not-connected"
                                                                         : "failed";
    std::string line = "{\"event\":\"result\",\"device\":" + out::JsonString(device) +
                       ",\"result\":\"" + result + "\",\"message\":" + out::JsonString(message);
    if (failed) line += ",\"detail\":" + out::JsonString(detail);
    const double seconds = job.view.TransferSeconds();
    if (seconds >= 0) {
      char text[32];
      std::snprintf(text, sizeof text, ",\"seconds\":%.3f", seconds);
      line += text;
    }
    out::OutputLine(line + "}");
  }
  if (withDevice) {
    out::ErrorLine(device + ": " + message + (failed ? " (" + reason + ")" : ""));
  } else {
    if (failed) out::ErrorLine(detail);
  }
}

}  // namespace

void InterruptUpgrade() {
  g_interrupted.store(true);
  if (MessageLoop* loop = g_loop.load()) loop->Interrupt();
}

int ListCommand(const Arguments& args) {
  DeviceManager manager;
  DiscoverNow(manager);
  const DeviceTable& found = manager.Found();
  for (int i = 0; i < found.Count(); ++i) {
    const DeviceDescriptor& d = found.DescriptorAt(i);
    const std::string path = out::Utf8(d.devicePath);
    const std::string ids = Hex4(d.vendorId) + ":" + Hex4(d.productId);
    const std::string instance = out::Utf8(d.instanceId);
    if (args.json) {
      out::OutputLine("{\"path\":" + out::JsonString(path) + ",\"vendor\":\"" + Hex4(d.vendorId) +
                      "\",\"product\":\"" + Hex4(d.productId) +
                      "\",\"instance\":" + out::JsonString(instance) + "}");
    } else {
      out::OutputLine(path + "  " + ids + "  " + instance);
    }
  }
  if (found.Count() == 0 && !args.json) out::ErrorLine("No supported device found.");
  return exit_status::kComplete;
}

int UpgradeCommand(const Arguments& args) {
  std::vector<uint8_t> imageBytes;
  if (args.image) {
    std::string error;
    if (!ReadImageFile(*args.image, imageBytes, error)) {
      out::ErrorLine("tarnix-upgrade-cli: " + error);
      return exit_status::kUsage;
    }
  }

  MessageLoop loop;
  g_loop.store(&loop);
  struct LoopReset {
    ~LoopReset() { g_loop.store(nullptr); }
  } loopReset;
  if (g_interrupted.load()) loop.Interrupt();

  // Which devices: the first found, the one named, or all of them; waiting
  // for one to appear when asked.
  std::vector<std::u16string> paths;
  const uint64_t deadline =
      platform::MonotonicMs() + static_cast<uint64_t>(args.waitSeconds.value_or(0)) * 1000;
  for (;;) {
    DeviceManager scout;
    DiscoverNow(scout);
    paths.clear();
    for (int i = 0; i < scout.Found().Count(); ++i) {
      const std::u16string path = scout.Found().DescriptorAt(i).devicePath;
      if (args.device &&
          !platform::EqualsIgnoringAsciiCase(path, platform::Utf8ToUtf16(*args.device))) {
        continue;
      }
      paths.push_back(path);
    }
    if (!paths.empty() || platform::MonotonicMs() >= deadline || loop.Interrupted()) break;
    platform::SleepMs(200);
  }
  if (loop.Interrupted()) {
    out::ErrorLine("interrupted before any device was touched");
    out::ErrorLine(out::Utf8(kMsgFailed));
    return exit_status::kInterrupted;
  }
  if (!args.all && paths.size() > 1) paths.resize(1);
  if (paths.empty()) {
    // Still through the run, so that the message and its detail are the run's.
    paths.push_back(args.device ? platform::Utf8ToUtf16(*args.device) : std::u16string());
  }

  TerminalView::Style style;
  style.json = args.json;
  style.terminal = out::StderrIsTerminal();
  style.quietProgress = paths.size() > 1;
  std::vector<std::unique_ptr<DeviceJob>> jobs;
  for (const auto& path : paths) {
    auto job = std::make_unique<DeviceJob>(loop, style);
    job->run.SetDevicePath(path);
    if (args.image) {
      job->run.SetImageLocator([&imageBytes](FirmwareImage& image) {
        image.data = imageBytes.data();
        image.size = static_cast<int32_t>(imageBytes.size());
        return true;
      });
    }
    if (args.verbose) job->run.deviceManager().SetReportTap(TapReport, nullptr);
    jobs.push_back(std::move(job));
  }
  for (auto& job : jobs) job->run.OnUpgrade();

  const bool finished = loop.RunUntil([&] {
    for (const auto& job : jobs) {
      if (!job->view.HasMessage()) return false;
    }
    return true;
  });
  if (!finished) {
    // Ctrl-C: every run stops after the report in flight and closes its
    // connection; no thread is left running.
    for (auto& job : jobs) job->run.Shutdown();
    out::EndProgressLine();
    for (auto& job : jobs) {
      if (job->view.HasMessage()) continue;
      out::ErrorLine("device " + out::Utf8(job->run.Outcome().devicePath) + ": interrupted at " +
                     std::to_string(job->view.LastPercent()) + "%");
    }
    out::ErrorLine(out::Utf8(kMsgFailed));
    return exit_status::kInterrupted;
  }

  int status = exit_status::kComplete;
  for (const auto& job : jobs) {
    PrintResult(*job, args.json, jobs.size() > 1);
    const int s = StatusOf(job->run.Outcome());
    if (s == exit_status::kFailed || status == exit_status::kComplete) status = s;
  }
  // The last line is the system's own message.
  const char16_t* summary = status == exit_status::kComplete       ? kMsgComplete
                            : status == exit_status::kNotConnected ? kMsgNotConnected
                                                                   : kMsgFailed;
  out::ErrorLine(out::Utf8(summary));
  return status;
}
