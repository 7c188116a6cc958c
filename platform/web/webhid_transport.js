// The page's half of the WebHID back end (webhid_bus.h has the other half).
// It runs on the page's main thread, where WebHID lives: it keeps the devices
// the browser lets the page use, opens them, sends reports, and puts every
// input report and every disconnect into the device's slot in the core's
// memory. Nothing here waits for the core: the core's workers call list,
// query, open and sendQueued, and the slot functions the core exports take
// no lock.
"use strict";

const TarnixWebHid = (() => {
  let core = null;           // the core's module, once it runs
  let nextNumber = 1;        // device numbers: never reused within the page
  const listed = new Map();  // number -> HIDDevice, connected and allowed
  const numbers = new WeakMap();  // HIDDevice -> number
  const listening = new WeakSet();
  const slotOwner = [];      // slot -> device number bound there
  const closing = new WeakMap();  // HIDDevice -> its close under way
  let onChange = () => {};
  const encoder = new TextEncoder();

  const slotOf = (number) => number % 16;

  function writeText(text, ptr, capacity) {
    const bytes = encoder.encode(text);
    if (bytes.length + 1 > capacity) return -(bytes.length + 1);
    core.HEAPU8.set(bytes, ptr);
    core.HEAPU8[ptr + bytes.length] = 0;
    return bytes.length;
  }

  function onInputReport(event) {
    const number = numbers.get(event.device);
    if (number === undefined || core === null) return;
    const slot = slotOf(number);
    if (slotOwner[slot] !== number) return;
    const buffer = core._tarnix_webhid_report_buffer(slot, number);
    if (buffer === 0) return;  // full: dropped, as a system's queue drops
    const data = new Uint8Array(event.data.buffer, event.data.byteOffset,
                                Math.min(event.data.byteLength, 64));
    core.HEAPU8[buffer] = event.reportId;
    core.HEAPU8.set(data, buffer + 1);
    core._tarnix_webhid_report_commit(slot, number, data.length + 1);
  }

  function gone(number) {
    const slot = slotOf(number);
    if (core !== null && slotOwner[slot] === number) core._tarnix_webhid_gone(slot, number);
  }

  function add(device) {
    let number = numbers.get(device);
    if (number === undefined) {
      number = nextNumber++;
      numbers.set(device, number);
    }
    if (!listening.has(device)) {
      device.addEventListener("inputreport", onInputReport);
      listening.add(device);
    }
    listed.set(number, device);
    return number;
  }

  function remove(device) {
    const number = numbers.get(device);
    if (number === undefined || !listed.has(number)) return;
    listed.delete(number);
    gone(number);
  }

  if (typeof navigator !== "undefined" && navigator.hid) {
    navigator.hid.addEventListener("connect", (e) => { add(e.device); onChange(); });
    navigator.hid.addEventListener("disconnect", (e) => { remove(e.device); onChange(); });
  }

  return {
    // The page: the core's module, and what to call when devices come and go.
    attach(module, changed) { core = module; onChange = changed; },
    supported() { return typeof navigator !== "undefined" && !!navigator.hid; },
    // The devices already allowed (no chooser).
    async refresh() {
      for (const device of await navigator.hid.getDevices()) add(device);
    },
    // The browser's chooser, filtered to the given IDs; the devices picked.
    async choose(filters) {
      const picked = await navigator.hid.requestDevice({ filters });
      return picked.map(add);
    },
    numbers() { return [...listed.keys()]; },
    device(number) { return listed.get(number); },
    path(number) { return "webhid:" + number; },
    // After a run: the device is closed again until the next run opens it.
    async closeAll() {
      for (const device of listed.values()) {
        if (!device.opened) continue;
        const done = device.close().catch(() => {});
        closing.set(device, done);
        await done;
      }
    },

    // The core's calls, on this thread.
    list(ptr, capacity) {
      return writeText([...listed.keys()].map((n) => "webhid:" + n).join("\n"), ptr, capacity);
    },
    query(number, namePtr, nameCapacity) {
      const device = listed.get(number);
      if (!device) return -1;
      writeText(device.productName || "", namePtr, nameCapacity);
      return ((device.vendorId & 0xffff) << 16) | (device.productId & 0xffff);
    },
    open(number, slot) {
      const device = listed.get(number);
      if (!device) return 0;
      if (slotOwner[slot] !== number) {
        slotOwner[slot] = number;
        core._tarnix_webhid_bind(slot, number);
      }
      // After a close still under way, which an open must not cross.
      (closing.get(device) || Promise.resolve())
        .then(() => (device.opened ? undefined : device.open()))
        .then(() => core._tarnix_webhid_opened(slot, number, 1),
              () => core._tarnix_webhid_opened(slot, number, -1));
      return 1;
    },
    // Sends what the core put into the slot's outbox for the device (each
    // entry: its length, the report ID, the report), without waiting for
    // the sends; a device the page no longer has, or a send the browser
    // refuses, marks the device gone for the core.
    sendQueued(number, slot) {
      for (;;) {
        const entry = core._tarnix_webhid_outbox_peek(slot, number);
        if (entry === 0) return;
        const length = core.HEAPU8[entry];
        const reportId = core.HEAPU8[entry + 1];
        const report = core.HEAPU8.slice(entry + 2, entry + 1 + length);
        core._tarnix_webhid_outbox_pop(slot);
        const device = listed.get(number);
        if (!device || !device.opened) {
          gone(number);
          continue;
        }
        device.sendReport(reportId, report).catch(() => gone(number));
      }
    },
  };
})();
