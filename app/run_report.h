// What a window tells a user about a run, in both windows alike: the device
// it writes (in the window's status line while it writes and after), the
// detail under the run's message in the result box, and the one line per run
// for a log (the Linux window writes it to standard error). The detail and
// the reason are the command line's (run_explanation.h).
#pragma once

#include <string>
#include <string_view>

#include "app/device_inventory.h"
#include "app/upgrade_run.h"

// The question before a window closes during a run, and its second part.
inline constexpr char16_t kCloseQuestion[] = u"An upgrade is under way. Close the window?";
inline constexpr char16_t kCloseQuestionDetail[] =
    u"Closing stops the upgrade after the report in flight. The device then holds a partial "
    u"image and must be written again.";

// "serial A1 at usb-0000:00:14.0-1": the serial number and location the
// system gives; the interface path when it gives neither.
std::string DeviceText(const Device& device);

// The status line while a run writes: "Writing serial A1 at usb-1: block 120
// of 652", without the blocks before the transfer has begun (total 0).
std::string WritingStatus(const Device& device, int done, int total);

// The status line after a run: "serial A1 at usb-1: Update is complete.";
// the message alone when no device was present.
std::string ResultStatus(const Device* device, std::u16string_view message);

// The run's message for an outcome, as the run shows it.
const char16_t* MessageOf(const RunOutcome& outcome);

// The result box's second part: the device the run wrote ("Device: serial
// A1 at usb-1 (product, 1209:0023)"), and for a run that did not complete
// what went wrong in one short sentence (the block, the cause, the system's
// own text) and what to do in another; where a fix exists, the command to
// copy, on a line of its own. `device` is the one the run was pointed at,
// null when none was present.
struct ResultDetailText {
  std::string device;
  std::string sentences;
  std::string command;
  // The parts that are there, one a line.
  std::string Text() const;
};
ResultDetailText ResultDetail(const RunOutcome& outcome, const Device* device);

// One line per run: "PROGRAM: PATH serial=S location=L: MESSAGE" and, for
// anything but a complete run, " reason=CODE", " block=N" when a block was
// not acknowledged, and the detail in parentheses. A run that was stopped
// adds that the device holds a partial image.
std::string RunLogLine(std::string_view program, const RunOutcome& outcome, const Device* device);
