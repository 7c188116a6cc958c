#!/usr/bin/env python3
"""Drives the page in headless Chromium, as a user would, for the web stage.

    web-driver.py --chromium PATH --url URL --profile DIR --results DIR
                  [--commands FILE] [--log FILE]

Starts Chromium once, speaking its DevTools protocol over a pair of pipes
(--remote-debugging-pipe: no port, no socket), opens URL and waits for the
page to be ready. Then it reads commands, one per line, from FILE (a FIFO the
stage's script writes; standard input without it) and writes each result as
RESULTS/NAME.json (whole, by a rename). The page's console goes to the log.

Commands (NAME names the result file):
    NAME devices COUNT               until the page names COUNT devices
    NAME upgrade COUNT IMAGE [SHOT]  with COUNT devices named, pick IMAGE (a
                                     file; "-" for the built-in image), press
                                     Upgrade, wait for the message, take a
                                     screenshot to SHOT if given, press OK
    NAME rtt COUNT PRODUCT           COUNT raw WebHID round trips from the page's
                                     script to the allowed device named PRODUCT
    NAME shot PATH                   a screenshot of the page now
    NAME quit
A result has "ok" (false with "error" when the page did not get there in
time) and what the page showed: the message and its detail, the status line,
the bar when the message came, and the seconds from the press to the
message (the page's own clock).
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import threading
import time

# Chromium's flags for a quick start under emulation (and no throttling of a
# page nobody looks at).
FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
    "--disable-extensions", "--disable-component-update", "--disable-default-apps",
    "--disable-sync", "--no-default-browser-check", "--disable-breakpad",
    "--disable-background-networking", "--mute-audio", "--renderer-process-limit=1",
    "--no-zygote", "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
    "--window-size=700,480", "--enable-logging=stderr", "--v=0",
]


class DevTools:
    """The DevTools protocol over Chromium's pipes (fd 3 in, fd 4 out)."""

    def __init__(self, chromium, profile, log):
        to_r, self.to_w = os.pipe()
        self.from_r, from_w = os.pipe()
        self.log = log
        cmd = ["/bin/sh", "-c", 'exec "$@" 3<&%d 4>&%d' % (to_r, from_w), "sh", chromium,
               *FLAGS, "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"]
        self.proc = subprocess.Popen(cmd, pass_fds=(to_r, from_w), stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log)
        os.close(to_r)
        os.close(from_w)
        self.next_id = 0
        self.replies = {}
        self.cond = threading.Condition()
        self.console = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self.from_r, 65536)
            if not chunk:
                with self.cond:
                    self.replies[None] = {"error": {"message": "Chromium closed its pipe"}}
                    self.cond.notify_all()
                return
            pending += chunk
            while b"\0" in pending:
                raw, pending = pending.split(b"\0", 1)
                message = json.loads(raw)
                if "id" in message:
                    with self.cond:
                        self.replies[message["id"]] = message
                        self.cond.notify_all()
                elif message.get("method") == "Runtime.consoleAPICalled":
                    args = message["params"].get("args", [])
                    text = " ".join(str(a.get("value", a.get("description", ""))) for a in args)
                    self.log.write(("console: " + text + "\n").encode())
                    self.log.flush()
                elif message.get("method") == "Runtime.exceptionThrown":
                    details = message["params"]["exceptionDetails"]
                    text = details.get("exception", {}).get("description", details.get("text"))
                    self.log.write(("page exception: %s\n" % text).encode())
                    self.log.flush()

    def call(self, method, params=None, session=None, timeout=300):
        with self.cond:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_w, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self.cond:
            while ident not in self.replies and None not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%s: no answer in %d s" % (method, timeout))
                self.cond.wait(left)
            reply = self.replies.pop(ident, None) or self.replies[None]
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})


class Page:
    def __init__(self, tools):
        self.tools = tools
        targets = tools.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = tools.call("Target.attachToTarget",
                                  {"targetId": page["targetId"], "flatten": True})["sessionId"]
        self.call("Runtime.enable")
        self.call("Page.enable")

    def call(self, method, params=None, timeout=300):
        return self.tools.call(method, params, self.session, timeout)

    def eval(self, expression, timeout=300):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            raise RuntimeError("page: %s" % result["exceptionDetails"].get("text"))
        return result["result"].get("value")

    def wait(self, expression, timeout, step=0.1):
        """Until `expression` is true in the page; its last value."""
        deadline = time.monotonic() + timeout
        while True:
            left = max(1, deadline - time.monotonic())
            try:
                value = self.eval(expression, left)
            except TimeoutError:
                value = None  # a page too busy to answer: it may still get there
            if value or time.monotonic() >= deadline:
                return value
            time.sleep(step)


# The page's state as a user sees it.
SHOWN = """({
  ready: typeof TarnixPage === 'object' && !document.getElementById('upgrade').disabled,
  problem: document.getElementById('problem').hidden ? '' : document.getElementById('problem').textContent,
  devices: Number(document.getElementById('devices').dataset.count || -1),
  deviceText: document.getElementById('devices').textContent,
  status: document.getElementById('status').textContent,
  progress: document.getElementById('progress').value,
  open: document.getElementById('message').open,
  message: document.getElementById('message-text').textContent,
  detail: document.getElementById('message-detail').textContent,
  caption: document.title,
})"""


def shown(page):
    return page.eval(SHOWN)


def upgrade(page, count, image, shot, guard):
    result = {"ok": False}
    if not page.wait("Number(document.getElementById('devices').dataset.count) === %d && "
                     "!document.getElementById('upgrade').disabled" % count, 60):
        result["error"] = "the page did not name %d devices: %s" % (count, shown(page))
        return result
    if image != "-":
        node = page.call("Runtime.evaluate", {"expression": "document.getElementById('image')"})
        page.call("DOM.setFileInputFiles", {"files": [os.path.abspath(image)],
                                            "objectId": node["result"]["objectId"]})
        name = os.path.basename(image)
        if not page.wait("document.getElementById('image-name').textContent.startsWith(%s)"
                         % json.dumps(name), 20):
            result["error"] = "the page did not take the file " + name
            return result
    else:
        page.eval("document.getElementById('builtin').click()")
    # The press and the message's arrival, on the page's clock; the wait is
    # one call that the page answers when the message opens (no polling
    # while the page works).
    page.eval("""(() => {
      const box = document.getElementById('message');
      window.tarnixTimes = { pressed: performance.now() };
      window.tarnixMessage = new Promise((resolve) => {
        new MutationObserver((_, observer) => {
          if (box.open) {
            window.tarnixTimes.message = performance.now();
            observer.disconnect();
            resolve(true);
          }
        }).observe(box, { attributes: true });
      });
      document.getElementById('upgrade').click();
    })()""")
    try:
        page.eval("window.tarnixMessage", guard)
    except TimeoutError:
        result["error"] = "no message within %d s: %s" % (guard, shown(page))
        return result
    result.update(shown(page))
    times = page.eval("window.tarnixTimes")
    result["seconds"] = round((times["message"] - times["pressed"]) / 1000, 3)
    if shot:
        png = page.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(shot, "wb") as f:
            f.write(base64.b64decode(png))
    page.eval("document.getElementById('message-ok').click()")
    if not page.wait("!document.getElementById('message').open && "
                     "!document.getElementById('upgrade').disabled", 30):
        result["error"] = "the page did not come back after OK: %s" % shown(page)
        return result
    result["progress_after"] = shown(page)["progress"]
    result["ok"] = True
    return result


# Raw WebHID round trips from the page's own script, with no core in
# between: the floor the page can reach in this browser. A header and data
# blocks, sealed with the report checksum (its table from its linear basis),
# to the allowed device named NAME.
RTT = """(async (count, name) => {
  const basis = [0x31, 0x62, 0xC4, 0x88, 0x21, 0x73, 0xE6, 0xCC];
  const table = Array.from({ length: 256 }, (_, i) =>
    basis.reduce((t, b, bit) => (i >> bit) & 1 ? t ^ b : t, 0));
  const seal = (r) => { let v = 0; for (let i = 0; i < 39; ++i) v = table[v ^ r[i]]; r[39] = v ^ 0xFF; };
  const device = (await navigator.hid.getDevices()).find((d) => d.productName === name);
  if (!device) return { error: 'no allowed device named ' + name };
  if (!device.opened) await device.open();
  const trips = [];
  for (let i = 0; i < count; ++i) {
    const r = new Uint8Array(40);
    if (i === 0) {
      r[0] = 0x26; r[6] = (count - 1) >> 8; r[7] = (count - 1) & 255;
      r[8] = ((count - 1) * 32) >> 8; r[9] = ((count - 1) * 32) & 255;
    } else {
      r[0] = 0x28; r[1] = (i - 1) >> 8; r[2] = (i - 1) & 255;
    }
    seal(r);
    const t0 = performance.now();
    const answered = new Promise((resolve) =>
      device.addEventListener('inputreport', resolve, { once: true }));
    await device.sendReport(0, r);
    const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 5000));
    if (await Promise.race([answered, timeout]) === null) return { error: 'no answer to #' + i };
    trips.push(performance.now() - t0);
  }
  await device.close();
  const sorted = [...trips].sort((a, b) => a - b);
  return { trips: count, per_trip_ms: trips.reduce((a, b) => a + b, 0) / count,
           median_ms: sorted[count >> 1], max_ms: sorted[count - 1] };
})"""


def write_result(results, name, result):
    path = os.path.join(results, name + ".json")
    with open(path + ".tmp", "w") as f:
        json.dump(result, f)
    os.rename(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--commands")
    parser.add_argument("--log")
    parser.add_argument("--guard", type=int, default=300)
    parser.add_argument("--ready-timeout", type=int, default=900)
    args = parser.parse_args()
    os.makedirs(args.results, exist_ok=True)
    log = open(args.log or os.devnull, "ab")

    started = time.monotonic()

    def note(text):
        log.write(("driver: %.1f s: %s\n" % (time.monotonic() - started, text)).encode())
        log.flush()

    tools = DevTools(args.chromium, args.profile, log)
    try:
        page = Page(tools)
        note("Chromium answers")
        page.call("Page.navigate", {"url": args.url})
        note("the page is loading")
        up = page.wait("typeof TarnixPage === 'object' && (!document.getElementById('upgrade').disabled || "
                       "!document.getElementById('problem').hidden)", args.ready_timeout, step=0.25)
        note("the page is ready" if up else "the page did not become ready")
        ready = {"ok": bool(up), "seconds": round(time.monotonic() - started, 1)}
        ready.update(shown(page))
    except Exception as e:  # the stage reads the reason from the result
        ready = {"ok": False, "error": str(e), "seconds": round(time.monotonic() - started, 1)}
    write_result(args.results, "ready", ready)

    commands = open(args.commands) if args.commands else sys.stdin
    for line in commands:
        words = line.split()
        if len(words) < 2:
            continue
        name, action = words[0], words[1]
        if action == "quit":
            write_result(args.results, name, {"ok": True})
            break
        try:
            if not ready["ok"]:
                result = {"ok": False, "error": "the page never became ready"}
            elif action == "devices":
                count = int(words[2])
                got = page.wait("Number(document.getElementById('devices').dataset.count) === %d"
                                % count, 60)
                result = {"ok": bool(got)}
                result.update(shown(page))
            elif action == "rtt":
                result = page.eval(RTT + "(%d, %s)" % (int(words[2]), json.dumps(" ".join(words[3:]))))
                result["ok"] = "error" not in result
            elif action == "shot":
                png = page.call("Page.captureScreenshot", {"format": "png"})["data"]
                with open(words[2], "wb") as f:
                    f.write(base64.b64decode(png))
                result = {"ok": True}
            elif action == "upgrade":
                result = upgrade(page, int(words[2]), words[3], words[4] if len(words) > 4 else None,
                                 args.guard)
            else:
                result = {"ok": False, "error": "unknown command " + action}
        except Exception as e:
            result = {"ok": False, "error": str(e)}
        write_result(args.results, name, result)
    tools.proc.terminate()
    try:
        tools.proc.wait(10)
    except subprocess.TimeoutExpired:
        tools.proc.kill()


if __name__ == "__main__":
    main()
