// The page's half of the WebHID back end (webhid_transport.js), against a
// browser's navigator.hid and a core made of plain JavaScript: the report
// that reaches the device, the report that reaches the core's queue, and a
// disconnect, as the core's exported functions see them.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");

// The transport passes IDs through and filters nothing itself: any vendor ID
// serves the fake devices.
const VENDOR = 0xabcd;

const source = fs.readFileSync(path.join(__dirname, "..", "webhid_transport.js"), "utf8");

class FakeDevice extends EventTarget {
  constructor(vendorId, productId, productName) {
    super();
    Object.assign(this, { vendorId, productId, productName, opened: false, sent: [] });
    this.refuse = false;
  }
  async open() { this.opened = true; }
  async close() { this.opened = false; }
  async sendReport(reportId, data) {
    if (this.refuse) throw new Error("refused");
    this.sent.push({ reportId, data: Array.from(data), shared: data.buffer instanceof SharedArrayBuffer });
  }
  answer(reportId, bytes) {
    const event = new Event("inputreport");
    event.device = this;
    event.reportId = reportId;
    event.data = new DataView(Uint8Array.from(bytes).buffer);
    this.dispatchEvent(event);
  }
}

// A core whose memory is a SharedArrayBuffer, as the page's is, and whose
// exports record what the script asks of them.
function fakeCore() {
  const core = { HEAPU8: new Uint8Array(new SharedArrayBuffer(4096)), calls: [], reports: [] };
  core._tarnix_webhid_bind = (slot, n) => core.calls.push(["bind", slot, n]);
  core._tarnix_webhid_opened = (slot, n, state) => core.calls.push(["opened", slot, n, state]);
  core._tarnix_webhid_gone = (slot, n) => core.calls.push(["gone", slot, n]);
  core.full = false;
  // The outbox: entries the test puts at 2048, 2048 + 80, ...
  core.outbox = [];
  core._tarnix_webhid_outbox_peek = () => (core.outbox.length ? core.outbox[0] : 0);
  core._tarnix_webhid_outbox_pop = () => core.outbox.shift();
  core._tarnix_webhid_report_buffer = () => (core.full ? 0 : 1024);
  core._tarnix_webhid_report_commit = (slot, n, length) =>
    core.reports.push({ slot, n, bytes: Array.from(core.HEAPU8.slice(1024, 1024 + length)) });
  return core;
}

function load(devices) {
  const hid = new EventTarget();
  hid.getDevices = async () => devices;
  const navigator = { hid };
  const transport = new Function("navigator", source + "\nreturn TarnixWebHid;")(navigator);
  const core = fakeCore();
  transport.attach(core, () => {});
  return { transport, core, hid };
}

const text = (core, ptr) => {
  const bytes = core.HEAPU8.slice(ptr, core.HEAPU8.indexOf(0, ptr));
  return new TextDecoder().decode(bytes);
};

test("devices are listed by number, and a new object of a device gets a new number", async () => {
  const a = new FakeDevice(VENDOR, 0x23, "A");
  const b = new FakeDevice(VENDOR, 0x31, "B");
  const { transport, core, hid } = load([a, b]);
  await transport.refresh();
  assert.ok(transport.list(0, 4096) > 0);
  assert.strictEqual(text(core, 0), "webhid:1\nwebhid:2");
  // Too small a buffer: the size needed, negative, and nothing written past it.
  assert.strictEqual(transport.list(100, 5), -("webhid:1\nwebhid:2".length + 1));

  const gone = new Event("disconnect");
  gone.device = a;
  hid.dispatchEvent(gone);
  const back = new Event("connect");
  back.device = new FakeDevice(VENDOR, 0x23, "A");
  hid.dispatchEvent(back);
  transport.list(0, 4096);
  assert.strictEqual(text(core, 0), "webhid:2\nwebhid:3");

  assert.strictEqual(transport.query(2, 200, 64), (VENDOR << 16) | 0x31);
  assert.strictEqual(text(core, 200), "B");
  assert.strictEqual(transport.query(1, 200, 64), -1, "a device that went away is not queried");
});

// An outbox entry: its length, the report ID, the report.
function queue(core, at, reportId, report) {
  core.HEAPU8[at] = report.length + 1;
  core.HEAPU8[at + 1] = reportId;
  core.HEAPU8.set(report, at + 2);
  core.outbox.push(at);
}

test("each queued report is sent with its ID apart, in a buffer of its own, in order", async () => {
  const device = new FakeDevice(VENDOR, 0x23, "A");
  const { transport, core } = load([device]);
  await transport.refresh();
  transport.open(1, 1);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepStrictEqual(core.calls, [["bind", 1, 1], ["opened", 1, 1, 1]]);
  const first = new Uint8Array(40);
  first.set([0x26, 1, 2, 3]);
  const second = new Uint8Array(40);
  second.set([0x28, 0, 0]);
  queue(core, 2048, 0, first);
  queue(core, 2048 + 80, 0, second);
  transport.sendQueued(1, 1);
  core.HEAPU8[2050] = 0x99;  // the core reuses its outbox at once
  assert.strictEqual(core.outbox.length, 0, "every entry is taken");
  assert.strictEqual(device.sent.length, 2);
  assert.strictEqual(device.sent[0].reportId, 0);
  assert.strictEqual(device.sent[0].data.length, 40);
  assert.deepStrictEqual(device.sent[0].data.slice(0, 4), [0x26, 1, 2, 3]);
  assert.strictEqual(device.sent[1].data[0], 0x28);
  assert.strictEqual(device.sent[0].shared, false, "WebHID takes no shared memory");
});

test("a report for a device that is not open is not sent, and the device is gone for the core", async () => {
  const device = new FakeDevice(VENDOR, 0x23, "A");
  const { transport, core } = load([device]);
  await transport.refresh();
  transport.open(1, 1);
  await new Promise((resolve) => setImmediate(resolve));
  await device.close();
  queue(core, 2048, 0, new Uint8Array(40));
  transport.sendQueued(1, 1);
  assert.strictEqual(device.sent.length, 0);
  assert.deepStrictEqual(core.calls.at(-1), ["gone", 1, 1]);
});

test("an input report reaches the device's slot with its ID in front; a refused send marks it gone", async () => {
  const device = new FakeDevice(VENDOR, 0x23, "A");
  const { transport, core } = load([device]);
  await transport.refresh();
  transport.open(1, 1);
  await new Promise((resolve) => setImmediate(resolve));
  const answer = Array.from({ length: 40 }, (_, i) => i + 1);
  device.answer(0, answer);
  assert.deepStrictEqual(core.reports, [{ slot: 1, n: 1, bytes: [0, ...answer] }]);
  core.full = true;
  device.answer(0, answer);
  assert.strictEqual(core.reports.length, 1, "a full queue drops the report");

  device.refuse = true;
  queue(core, 2048, 0, new Uint8Array(40));
  transport.sendQueued(1, 1);
  assert.notDeepStrictEqual(core.calls.at(-1), ["gone", 1, 1], "the refusal comes later");
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepStrictEqual(core.calls.at(-1), ["gone", 1, 1]);
});

test("a device that fails to open says so in its slot", async () => {
  const device = new FakeDevice(VENDOR, 0x23, "A");
  device.open = async () => { throw new Error("busy"); };
  const { transport, core } = load([device]);
  await transport.refresh();
  assert.strictEqual(transport.open(7, 7), 0, "no such device");
  assert.strictEqual(transport.open(1, 1), 1);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepStrictEqual(core.calls.at(-1), ["opened", 1, 1, -1]);
});

test("an open right after a close waits for the close, and then opens", async () => {
  const device = new FakeDevice(VENDOR, 0x23, "A");
  let finishClose;
  device.close = () => new Promise((resolve) => { finishClose = () => { device.opened = false; resolve(); }; });
  device.open = async () => {
    if (finishClose) throw new Error("an operation that changes the device state is in progress");
    device.opened = true;
  };
  const { transport, core } = load([device]);
  await transport.refresh();
  device.opened = true;
  const closed = transport.closeAll();
  const close = finishClose;
  transport.open(1, 1);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepStrictEqual(core.calls.at(-1), ["bind", 1, 1], "no answer while the close is under way");
  finishClose = null;
  close();
  await closed;
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepStrictEqual(core.calls.at(-1), ["opened", 1, 1, 1]);
  assert.strictEqual(device.opened, true);
});
