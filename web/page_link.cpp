#include "page_link.h"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <memory>

#include "platform/event.h"

namespace page {
namespace {

// The mailbox: the page writes a request only while `pending` is 0, then
// sets it; the command thread reads it and clears `pending`.
std::atomic<int32_t> g_pending{0};
Request g_request;
// Made before main() runs, so that the main thread never waits for them.
std::unique_ptr<platform::Event> g_doorbell =
    platform::Event::Create(platform::Event::Mode::kAutoReset);
std::unique_ptr<platform::Event> g_messageClosed =
    platform::Event::Create(platform::Event::Mode::kAutoReset);

}  // namespace

void ReceiveCommands(const std::function<void(const Request&)>& handle) {
  for (;;) {
    g_doorbell->Wait(platform::kInfinite);
    if (g_pending.load(std::memory_order_acquire) == 0) continue;
    const Request request = g_request;
    g_pending.store(0, std::memory_order_release);
    handle(request);
  }
}

void AwaitMessageClosed() { g_messageClosed->Wait(platform::kInfinite); }

void SetButtonEnabled(bool enabled) {
  MAIN_THREAD_EM_ASM({ TarnixPage.setButtonEnabled($0 !== 0); }, enabled ? 1 : 0);
}

void SetProgress(int32_t percent) {
  MAIN_THREAD_EM_ASM({ TarnixPage.setProgress($0); }, percent);
}

void SetStatus(const std::string& text) {
  MAIN_THREAD_EM_ASM({ TarnixPage.setStatus(UTF8ToString($0)); }, text.c_str());
}

void ShowMessage(const std::string& text, const std::string& detail) {
  g_messageClosed->Reset();
  MAIN_THREAD_EM_ASM({ TarnixPage.showMessage(UTF8ToString($0), UTF8ToString($1)); }, text.c_str(),
                     detail.c_str());
}

void ShowDevices(const std::string& lines) {
  MAIN_THREAD_EM_ASM({ TarnixPage.showDevices(UTF8ToString($0)); }, lines.c_str());
}

void SetFamily(const std::string& lines) {
  MAIN_THREAD_EM_ASM({ TarnixPage.setFamily(UTF8ToString($0)); }, lines.c_str());
}

int32_t CopyPickedFile(uint8_t* buffer, int32_t size) {
  return MAIN_THREAD_EM_ASM_INT({ return TarnixPage.copyPickedFile($0, $1); }, buffer, size);
}

void SetReady() {
  MAIN_THREAD_EM_ASM({ TarnixPage.coreReady(); });
}

}  // namespace page

extern "C" {

// The page's main thread: one command at a time; 0 while the previous one
// has not been taken yet (the page tries again later).
EMSCRIPTEN_KEEPALIVE int tarnix_page_command(int32_t command, uint32_t device, int32_t imageSize) {
  using page::g_pending;
  if (g_pending.load(std::memory_order_acquire) != 0) return 0;
  page::g_request = page::Request{static_cast<page::Command>(command), device, imageSize};
  g_pending.store(1, std::memory_order_release);
  page::g_doorbell->Set();
  return 1;
}

// The page's main thread: the user closed the message box.
EMSCRIPTEN_KEEPALIVE void tarnix_page_message_closed() { page::g_messageClosed->Set(); }

}  // extern "C"
