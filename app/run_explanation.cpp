/*
 * Turns a run's outcome into words for the user: Explain gives a reason code, a detail text and
 * any system code, and NextStepFor builds on that code to advise what to do. Explain hands open
 * failures to NotConnected and transfer failures to Failed, which test causes in order and return
 * at the first that fits, so the order of the tests decides the wording. The udev helpers serve
 * the no-permission advice outside Windows. NothingFoundLines stands apart, surveying the HID bus
 * itself instead of reading an outcome.
 */
#include "app/run_explanation.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/stand_in.h"
#include "base/text.h"
#include "devices/family.h"
#include "platform/error_codes.h"
#include "platform/system_error_text.h"

namespace {

using platform::SystemErrorText;

#ifndef _WIN32
// Who runs the program, as the system's environment names the user.
std::string UserName() {
  // An empty variable counts as unset, so LOGNAME is tried when USER is missing or blank, and a
  // neutral phrase stands in when neither names anyone.
  const char* name = std::getenv("USER");
  if (name == nullptr || *name == '\0') name = std::getenv("LOGNAME");
  return name != nullptr && *name != '\0' ? std::string("user ") + name : "this user";
}

// Where udev reads rules from, the system's administrator's folder first.
constexpr const char* kUdevRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                            "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
constexpr const char* kAdminRuleFolder = "/etc/udev/rules.d";

bool FileExists(const std::string& path) {
  std::error_code ec;
  // With an error code passed in, a folder that is missing or cannot be read gives false instead
  // of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

// The udev rule in a folder udev reads; empty when it is in none.
std::string ActiveUdevRule() {
  // The first folder that has the rule wins, and its full path is quoted to the user.
  for (const char* folder : kUdevRuleFolders) {
    const std::string path = std::string(folder) + "/" + kUdevRule;
    if (FileExists(path)) return path;
  }
  return {};
}

// The rule this program came with, ready to be put where udev reads it:
// the build's own copy, for a program run from its build folder.
std::string ShippedUdevRule() {
  const std::string path = std::string(TARNIX_BUILD_DIR) + "/" + kUdevRule;
  return FileExists(path) ? path : std::string();
}

// The rule gives the device to the user at the seat (the local session in
// front of the machine), and udev applies it when a device is plugged in.
NextStep PermissionStep() {
  // Three cases, tried in order: the rule is already installed, so only replugging is advised; a
  // copy is at hand, so a ready command is given; or neither, so the rule is only named. The
  // command is filled in for the second case alone.
  NextStep step;
  if (const std::string active = ActiveUdevRule(); !active.empty()) {
    // Installed: the device came before the rule, or the user is not at the
    // seat (ssh, a service: the group rule, in the manual).
    step.sentence = "The rule " + active +
                    " gives it to the user at the seat only: plug the device in again there.";
    return step;
  }
  const std::string shipped = ShippedUdevRule();
  if (shipped.empty()) {
    step.sentence = std::string("Install the udev rule ") + kUdevRule +
                    " for the user at the seat, then plug the device in again.";
    return step;
  }
  step.sentence =
      "To give it to the user at the seat, run this, then plug the device in again:";
  step.command = "sudo install -m 644 " + shipped + " " + kAdminRuleFolder + "/";
  return step;
}
#endif

// How the user tries again.
std::string TryAgain(FrontEnd front) {
  // A fragment without capital or full stop, as callers join it into a longer sentence.
  return front == FrontEnd::kWindow ? "press Upgrade again" : "run the same command again";
}

Explanation NotConnected(const RunOutcome& o) {
  Explanation e;
  // No open failure on record means there is no system code to report, and the path alone tells
  // the cases apart: empty when no device was found, set when one was known but has gone.
  if (!o.openFailure) {
    e.code = reason::kNotFound;
    e.detail =
        o.devicePath.empty() ? "no supported device found" : "the device is no longer present";
    return e;
  }
  const DeviceManager::OpenFailure& f = *o.openFailure;
  e.channelText = base::Utf16ToUtf8(f.channelText);
  // Zero means the system gave no code, so the field is left at its default and the detail texts
  // below carry no system text for it.
  if (f.systemCode != 0) e.systemCode = f.systemCode;
  if (f.systemCode == platform::error::kAccessDenied) {
    e.code = reason::kNoPermission;
#ifdef _WIN32
    // Windows refuses a HID device to a program while another holds it for
    // itself.
    e.detail = "present, but another program may be using it (" + SystemErrorText(f.systemCode) +
               ")";
#else
    e.detail = "present, but " + UserName() + " may not open it (" +
               SystemErrorText(f.systemCode) + ")";
#endif
    return e;
  }
  if (f.systemCode == platform::error::kBusy) {
    e.code = reason::kDeviceBusy;
    e.detail = "in use by another upgrade, which has it open (" + SystemErrorText(f.systemCode) +
               "); nothing was written";
    return e;
  }
  // Gone between discovery and opening: the lock or the channel found no
  // node, or the channel's walk no longer lists it (no code then).
  using Step = DeviceManager::OpenFailure::Step;
  // The step matters as much as the code. "File not found" counts as gone only from the lock or
  // connect step, and a zero code only from connect; the same codes from another step fall through
  // to the general open failure below.
  const bool gone = f.systemCode == platform::error::kFileNotFound
                        ? f.step == Step::kLock || f.step == Step::kConnect
                        : f.systemCode == 0 && f.step == Step::kConnect;
  if (gone) {
    e.code = reason::kNotFound;
    e.detail = "the device is no longer present";
    return e;
  }
  e.code = reason::kOpenFailed;
  e.detail = "present, but it could not be opened";
  if (f.systemCode != 0) e.detail += " (" + SystemErrorText(f.systemCode) + ")";
  return e;
}

// Builds one sentence in two halves: what was not acknowledged and after how many attempts, then
// how the last attempt ended. The first half is shared by every ending that has a failure record.
Explanation Failed(const RunOutcome& o) {
  Explanation e;
  if (!o.failure) {
    // Without a failure record there is no block or attempt to name, so only a stop and a refusal
    // are told apart.
    e.code = o.stopped ? reason::kInterrupted : reason::kNoAnswer;
    e.detail = o.stopped ? "interrupted" : "the download was refused";
    return e;
  }
  const CProtocol::Failure& f = *o.failure;
  e.block = f.block;
  e.attempts = f.attempts;
  e.channelText = base::Utf16ToUtf8(f.channelText);
  if (f.systemCode != 0) e.systemCode = f.systemCode;
  // A failure without a block number concerns the header, which precedes the blocks. Block 12 of
  // 300 after one attempt reads "block 12 of 300 was not acknowledged after 1 attempt".
  std::string what = f.block ? "block " + std::to_string(*f.block) + " of " +
                                   std::to_string(o.blocks) + " was not acknowledged"
                             : std::string("the header was not acknowledged");
  what += " after " + std::to_string(f.attempts) + " attempt" + (f.attempts == 1 ? "" : "s");
  using End = CProtocol::AttemptEnd;
  // Tested before the switch, so a run that was stopped is reported as interrupted even if its
  // last attempt ended in some other way, such as a failed write.
  if (f.stopped || f.lastAttempt == End::kStopped) {
    e.code = reason::kInterrupted;
    e.detail = "interrupted; " + what;
    return e;
  }
  switch (f.lastAttempt) {
    case End::kWriteFailed:
      // These two codes mean the device itself went away, which gets its own reason because
      // NextStepFor then advises plugging it back in; other codes remain plain write failures.
      if (f.systemCode == platform::error::kDeviceNotConnected ||
          f.systemCode == platform::error::kFileNotFound) {
        e.code = reason::kDeviceGone;
        e.detail = what + "; the device went away (" + SystemErrorText(f.systemCode) + ")";
        return e;
      }
      e.code = reason::kWriteFailed;
      e.detail = what + "; a write failed (" +
                 (f.systemCode != 0 ? SystemErrorText(f.systemCode)
                                    : std::string("the system gave no reason")) +
                 ")";
      return e;
    case End::kRejected:
      e.code = reason::kRejected;
      e.detail = what + "; the device rejected it";
      return e;
    case End::kOutOfStep:
      e.code = reason::kOutOfStep;
      e.detail = what + "; the device's answers came out of step with the requests (an answer "
                        "came twice or late), so it is not known which blocks it holds";
      return e;
    case End::kAnsweredOther:
      e.code = reason::kNoAnswer;
      e.detail = what + "; the device answered, but not to this " +
                 (f.block ? "block" : "request");
      return e;
    // Any ending not named above is told as silence from the device.
    default:
      e.code = reason::kNoAnswer;
      e.detail = what + "; the device did not answer";
      return e;
  }
}

}  // namespace

Explanation Explain(const RunOutcome& o) {
  switch (o.result) {
    case RunOutcome::Result::kComplete:
    case RunOutcome::Result::kReady:
      // NextStepFor takes a null code as nothing to advise, so an outcome that needs no
      // explanation must leave it unset.
      return Explanation{};
    case RunOutcome::Result::kNotConnected:
      return NotConnected(o);
    case RunOutcome::Result::kStandIn: {
      Explanation e;
      e.code = reason::kStandIn;
      e.detail = "the built-in stand-in image is written to emulated devices only";
      return e;
    }
    case RunOutcome::Result::kNoImage: {
      Explanation e;
      e.code = reason::kNoImage;
      e.detail = "the firmware image is not available";
      return e;
    }
    case RunOutcome::Result::kNotStarted: {
      Explanation e;
      e.code = reason::kNotStarted;
      e.detail = "the upgrade could not be started";
      // A start error of 0 means no system code is known, so the sentence ends without brackets.
      if (o.startError != 0) {
        e.systemCode = o.startError;
        e.detail += " (" + SystemErrorText(o.startError) + ")";
      }
      return e;
    }
    default:
      // Results without a case of their own are explained as failed transfers.
      return Failed(o);
  }
}

std::string SeenInstead(const HidSurvey& seen) {
  if (seen.interfaces == 0) return "No HID device is present.";
  // Interfaces are present but none is listed as unserved, so there is nothing to tell; callers
  // must be ready for an empty text.
  if (seen.others.empty()) return {};
  std::string pairs;
  for (const platform::HidIds& ids : seen.others) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", ids.vendorId, ids.productId);
    // The separator goes before every pair but the first, giving for example "1209:0023,
    // 1209:0024".
    pairs += (pairs.empty() ? "" : ", ") + std::string(text);
  }
  // The list may hold fewer pairs than were counted; 5 counted with 3 listed adds " and 2 more".
  if (seen.otherPairs > seen.others.size()) {
    pairs += " and " + std::to_string(seen.otherPairs - seen.others.size()) + " more";
  }
  char vendor[16];
  std::snprintf(vendor, sizeof vendor, "0x%04x", devices::kFamilyVendorId);
  return "Present are HID devices this build does not serve (" + pairs + "); it serves vendor " +
         vendor + ".";
}

// Works from the reason code first and falls back on how far the transfer got. Outcomes with no
// advice, such as a missing image, return an empty step.
NextStep NextStepFor(const RunOutcome& o, FrontEnd front) {
  NextStep step;
  const Explanation e = Explain(o);
  if (e.code == nullptr) return step;
  // Made a string so that the comparisons below go by the text and not by the pointer.
  const std::string code = e.code;
  if (code == reason::kNoPermission) {
#ifdef _WIN32
    step.sentence = "Close the program that uses it, then " + TryAgain(front) + ".";
#else
    step.sentence = PermissionStep().sentence;
    step.command = PermissionStep().command;
#endif
    return step;
  }
  if (code == reason::kNotFound) {
    step.sentence = "Plug the device in, then " + TryAgain(front) + ".";
    return step;
  }
  if (code == reason::kDeviceBusy) {
    step.sentence = "Wait for that upgrade to end, then " + TryAgain(front) + ".";
    return step;
  }
  if (code == reason::kStandIn) {
    step.sentence = StandInRefusalText(front);
    return step;
  }
  // Past this point the advice speaks of an interrupted transfer, which would be untrue of a run
  // that never began one.
  if (o.result != RunOutcome::Result::kFailed) return step;
  // The transfer began: the device was told a new image is coming, and
  // holds what it acknowledged of it.
  if (code == reason::kDeviceGone) {
    step.sentence = "The device holds a partial image: plug it back in and " + TryAgain(front) + ".";
  } else if (o.failure && !o.failure->block && !o.stopped) {
    // Only the header went unanswered and the run was not stopped, so no block was acknowledged
    // and the text does not speak of a partial image.
    step.sentence = "Keep the device plugged in and " + TryAgain(front) + ".";
  } else {
    // Also reached by a stopped run, whatever it was waiting for, and by a failed run that left no
    // failure record.
    step.sentence = "The device holds a partial image: keep it plugged in and " + TryAgain(front) + ".";
  }
  return step;
}

std::vector<std::string> NothingFoundLines(FrontEnd front) {
  DeviceManager scout;
  // The survey below takes this manager's catalogue to tell served devices from others, so it has
  // to be built first.
  scout.BuildCatalogue();
  std::vector<std::string> lines;
  if (std::string seen = SeenInstead(SurveyHidBus(scout.Catalogue())); !seen.empty()) {
    lines.push_back(std::move(seen));
  }
  // Added whatever the survey saw, so the result has at least this line, and it comes last.
  lines.push_back("Plug the device in, then " + TryAgain(front) + ".");
  return lines;
}
