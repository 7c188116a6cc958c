#!/usr/bin/env python3
"""The station as an operator sees it: standard output and standard error on
one pseudo-terminal (the default at a line), the README's station example
with a slot whose units fail beside it, stopped with Ctrl-C once some units
have failed. What the terminal holds at the end (its scrollback and its last
screen) must show the board whole and every result once:

- the counts line appears once, on the last screen;
- each result the log holds appears once as a result line;
- no row shows 0 % with every block done;
- the stop's summary lists every unit that failed, with its slot.

Usage: station_terminal.py CLI
"""
import fcntl
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from golden_output import screen  # noqa: E402  (the terminal's escapes, as drawn)

COLUMNS = 120
ROWS = 40
# The README's example, and a fifth slot whose units each fail at once.
EMULATE = "count=4,swap-ms=500,units=10;units=3,swap-ms=500,reject=@2+"


def results(log):
    """The result records in the log, by serial number."""
    found = []
    try:
        with open(log, encoding="utf-8") as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("event") == "result":
                    found.append(record)
    except FileNotFoundError:
        pass
    return found


def run(cli, workdir):
    log = os.path.join(workdir, "units.jsonl")
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    proc = subprocess.Popen([cli, "station", "--emulate=" + EMULATE, "--max", "43", "--log", log],
                            stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                            env={"TERM": "xterm", "PATH": "/usr/bin:/bin"})
    os.close(slave)
    drawn = b""
    stopped = False
    deadline = time.monotonic() + 240
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            drawn += chunk
            if chunk:
                continue
        if proc.poll() is not None:
            break
        if not stopped:
            done = results(log)
            # Stopped once units have failed and others completed: the stop
            # comes while units are being written.
            if (sum(r.get("result") == "failed" for r in done) >= 2 and
                    sum(r.get("result") == "complete" for r in done) >= 8):
                proc.send_signal(signal.SIGINT)
                stopped = True
        if time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            os.close(master)
            return None, drawn, log
    os.close(master)
    return proc.returncode, drawn, log


def check(cli):
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnix-station-terminal-") as workdir:
        status, drawn, log = run(cli, workdir)
        if status is None:
            return ["the station did not end"]
        lines = screen(drawn.decode("utf-8", "replace")).rstrip("\n").split("\n")
        recorded = results(log)

    last_screen = lines[-ROWS:]
    counts = [l for l in lines if re.match(r"^station \S+: \d+ complete, \d+ failed", l)]
    if len(counts) != 1:
        failures.append("the counts line appears %d times: %r" % (len(counts), counts))
    elif counts[0] not in last_screen:
        failures.append("the counts line is not on the last screen")

    if not recorded:
        failures.append("the log holds no result")
    for r in recorded:
        serial = r.get("serial", "")
        shown = [l for l in lines if re.search(r" %s emu:\S+ .* serial=%s " % (r["result"],
                                                                               re.escape(serial)),
                                               l)]
        if len(shown) != 1:
            failures.append("%s's result appears %d times" % (serial, len(shown)))

    for l in lines:
        m = re.search(r"(?<!\d)0%  (\d+)/(\d+) blocks", l)
        if m and m.group(1) == m.group(2) and m.group(1) != "0":
            failures.append("a row at 0 %% with every block done: %r" % l)

    if not lines[-1].startswith(("Station stopped", "Station interrupted")):
        failures.append("the last line is not the stop's: %r" % lines[-1])
    summary = lines[next((i for i, l in enumerate(lines) if l.startswith("Not complete: ")),
                         len(lines)):]
    failed = [r for r in recorded if r.get("result") == "failed"]
    if not failed:
        failures.append("no unit failed before the stop")
    for r in failed:
        entry = "  %s  %s  failed" % (r.get("location", ""), r.get("serial", ""))
        if not any(l.startswith(entry) for l in summary):
            failures.append("the stop's summary does not list %r" % entry)
    if failures:
        failures.append("the terminal:\n" + "\n".join(lines))
    return failures


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    failures = check(os.path.abspath(sys.argv[1]))
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
