// The link between the core and the page's main thread, which runs the page
// (its buttons, its bar, its messages) and WebHID, and must never wait.
//
// Page to core: the page puts one command at a time into a mailbox and rings
// a doorbell (tarnix_page_command); both take no lock, so the main thread
// never waits on the core. A thread of the core's takes each command out and
// posts it to the run's thread (ReceiveCommands).
//
// Core to page: each call below runs a short function of the page on the
// main thread and returns when it has run; the core's thread waits, the main
// thread does not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace page {

enum class Command : int32_t {
  kNone = 0,
  kList = 1,     // name the devices the page may use
  kUpgrade = 2,  // an upgrade of `device` (0: none allowed), image as given
};

struct Request {
  Command command = Command::kNone;
  uint32_t device = 0;     // the page's number for the device
  int32_t imageSize = -1;  // the size of the file the user picked; -1: the built-in image
};

// Takes the page's commands for as long as the page lives, on the calling
// thread, handing each to `handle`.
[[noreturn]] void ReceiveCommands(const std::function<void(const Request&)>& handle);

// Waits until the user has closed the page's message box.
void AwaitMessageClosed();

// The page's side, each run on the main thread.
void SetButtonEnabled(bool enabled);
void SetProgress(int32_t percent);
void SetStatus(const std::string& text);
void ShowMessage(const std::string& text, const std::string& detail);
// One line per device the core can write: "NUMBER<TAB>label".
void ShowDevices(const std::string& lines);
// The IDs for the browser's chooser: "VVVV:PPPP" lines.
void SetFamily(const std::string& lines);
// Copies the picked file into `buffer`; the bytes copied, -1 when the page
// has no file of that size.
int32_t CopyPickedFile(uint8_t* buffer, int32_t size);
// The core is up and takes commands.
void SetReady();

}  // namespace page
