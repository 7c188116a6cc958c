// The page's core: the same upgrade run, protocol, device table and matching
// as the desktop programs, compiled to WebAssembly.
//
// Threads. The browser's main thread runs the page and WebHID and never
// waits. The core runs on Web Workers sharing the page's memory: this
// program's main() (the run thread: the upgrade run's user-interface side,
// its message loop and its 300 ms timer), a command thread that takes the
// page's commands out of their mailbox, and per run the worker (the
// download) and the connection's reader, as on the desktop.
#include <string>
#include <thread>

#include "app/device_inventory.h"
#include "app/message_loop.h"
#include "devices/family.h"
#include "page_link.h"
#include "page_run.h"

int main() {
  MessageLoop loop;
  if (!loop.Valid()) return 1;
  PageRun run(loop);

  std::string family;
  for (const auto& product : devices::kFamilyProducts) {
    family += Hex4(devices::kFamilyVendorId) + ":" + Hex4(product.productId) + "\n";
  }
  page::SetFamily(family);

  std::thread commands([&loop, &run] {
    page::ReceiveCommands([&loop, &run](const page::Request& request) {
      loop.Post([&run, request] { run.Handle(request); });
    });
  });
  commands.detach();  // it takes commands for as long as the page lives
  page::SetReady();
  loop.RunUntil([] { return false; });
  return 0;
}
