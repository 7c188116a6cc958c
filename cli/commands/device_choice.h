// Which devices an upgrade writes: it waits (--wait) for those it asks for,
// then chooses among the devices present by --device, --serial, --port and
// --all, or refuses with the verdict that says why, before any device is
// touched.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "app/device_inventory.h"
#include "arguments.h"
#include "commands.h"
#include "outcome/verdict.h"
#include "render/renderer.h"

// Waits (up to --wait) until the devices asked for are present: --count of
// them with --all, at least one otherwise; tells `forms` what it waits for
// and how many are present. Reacts to a new device node at once through the
// device watch; an emulated bus is looked at every 20 ms. Ends early once
// `interrupted`.
Inventory WaitForDevices(const Arguments& args, const CommandContext& context,
                         const std::atomic<bool>& interrupted, Renderer& forms);

struct Choice {
  std::vector<Device> devices;     // to upgrade
  std::optional<Verdict> refusal;  // when nothing is to be done
};

Choice ChooseDevices(const Arguments& args, const Inventory& inventory, bool interrupted);

// An upgrade's verdict once its devices were looked for.
Verdict RunVerdict(Reason reason, int status, const std::string& message, size_t devices,
                   size_t complete);
