#include "app/run_explanation.h"

#include "platform/error_codes.h"
#include "platform/system_error_text.h"
#include "base/text.h"

namespace {

using platform::SystemErrorText;

// What gives a user the device.
std::string PermissionFix() {
#ifdef _WIN32
  // Windows refuses a HID device to a program while another holds it for
  // itself.
  return "another program may be using it: close that program";
#else
  // The rule gives the device to the user at the seat (the local session in
  // front of the machine), not to a remote or background session, and udev
  // applies it to a device when the device is plugged in.
  return std::string(
             "the likely causes: the udev rule is not installed, or the device was "
             "plugged in before it was; or this program does not run as the user at the "
             "seat (over ssh, or as a service); to fix it, install the udev rule ") +
         kUdevRule +
         ", which gives the user at the seat access, then plug the device in again; a service "
         "or a user not at the seat needs the opt-in group rule " +
         kGroupRule + " and its group (see the README)";
#endif
}

Explanation NotConnected(const RunOutcome& o) {
  Explanation e;
  if (!o.openFailure) {
    e.code = reason::kNotFound;
    e.detail =
        o.devicePath.empty() ? "no supported device found" : "the device is no longer present";
    return e;
  }
  const DeviceManager::OpenFailure& f = *o.openFailure;
  e.channelText = base::Utf16ToUtf8(f.channelText);
  if (f.systemCode != 0) e.systemCode = f.systemCode;
  if (f.systemCode == platform::error::kAccessDenied) {
    e.code = reason::kNoPermission;
    e.detail = std::string("present, but this user may not open it (") +
               SystemErrorText(f.systemCode) + "); " + PermissionFix();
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

Explanation Failed(const RunOutcome& o) {
  Explanation e;
  if (!o.failure) {
    e.code = o.stopped ? reason::kInterrupted : reason::kNoAnswer;
    e.detail = o.stopped ? "interrupted" : "the download was refused";
    return e;
  }
  const CProtocol::Failure& f = *o.failure;
  e.block = f.block;
  e.attempts = f.attempts;
  e.channelText = base::Utf16ToUtf8(f.channelText);
  if (f.systemCode != 0) e.systemCode = f.systemCode;
  std::string what = f.block ? "block " + std::to_string(*f.block) + " of " +
                                   std::to_string(o.blocks) + " was not acknowledged"
                             : std::string("the header was not acknowledged");
  what += " after " + std::to_string(f.attempts) + " attempt" + (f.attempts == 1 ? "" : "s");
  using End = CProtocol::AttemptEnd;
  if (f.stopped || f.lastAttempt == End::kStopped) {
    e.code = reason::kInterrupted;
    e.detail = "interrupted; " + what;
    return e;
  }
  switch (f.lastAttempt) {
    case End::kWriteFailed:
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
      return Explanation{};
    case RunOutcome::Result::kNotConnected:
      return NotConnected(o);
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
      if (o.startError != 0) {
        e.systemCode = o.startError;
        e.detail += " (" + SystemErrorText(o.startError) + ")";
      }
      return e;
    }
    default:
      return Failed(o);
  }
}
