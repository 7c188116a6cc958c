#!/usr/bin/env python3
"""A soak of the flashing station: many emulated units through one station
process, then a SIGKILL in the middle and a restart on the same log.

    station_soak.py --cli PATH [--units N] [--slots S] [--kill-at K]
                    [--work DIR] [--seed N] [--checkpoints 1000,10000]

The first station process writes units until the log holds K results (by
default 10,200 of 11,000, so that one process writes more than 10,000 and
both checkpoints fall in it), and is killed (SIGKILL); a second one on the
same log writes the rest. Every
slot is served by an emulated operator who takes a unit out as soon as the
station is done with it and plugs the next in (swap-ms=0); the units
misbehave now and then (dropped, late, duplicated and corrupted answers,
an unplug in the middle). The checks, each of which fails the soak:

- every line of the log is a whole JSON record;
- every unit has exactly one result, and at most one start: no unit is
  written twice;
- the units the first process was writing when it was killed have the
  result "unknown", recorded by the second, and only those;
- every result the first process printed before the kill is in the log;
- every unit recorded complete holds the exact image (its received=FILE has
  the image's SHA-256); an emulated unit writes that file when it is taken
  out, so up to one unit per slot that was still in its slot when the first
  process was killed has none (counted, not failed);
- the station's memory (VmRSS) and open descriptors, sampled when the log
  holds each checkpoint's number of results, are printed; "flat" is for the
  reader to judge across checkpoints (no check: the figures vary with the
  machine).

Prints one line per finding and a summary; exits 1 on any failed check.
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def parse():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cli", required=True)
    p.add_argument("--units", type=int, default=11000)
    p.add_argument("--slots", type=int, default=4)
    p.add_argument("--kill-at", type=int, default=None, help="default: 93 %% of the units")
    p.add_argument("--work", default=None)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--checkpoints", default="1000,10000")
    p.add_argument("--guard", type=float, default=120.0,
                   help="seconds without a new result before a hang is declared")
    return p.parse_args()


def emulate(slots, units_per_slot, received, seed):
    # Rare faults, so that most units complete and some fail or are resent.
    faults = ("drop=0.0005,late=0.0005,late-ms=120,dup=0.002,badsum=0.0005,"
              "unsolicited=0.001,unplug=0.00002")
    return (f"--emulate=count={slots},swap-ms=0,units={units_per_slot},seed={seed},"
            f"received={received},{faults}")


class Station:
    def __init__(self, cli, work, tag, emulate_arg, max_units):
        self.out_path = os.path.join(work, tag + ".out")
        self.err_path = os.path.join(work, tag + ".err")
        args = [cli, "station", "--quiet", "--log", os.path.join(work, "log"),
                "--metrics", os.path.join(work, "units.prom"), emulate_arg]
        if max_units:
            args += ["--max", str(max_units)]
        self.proc = subprocess.Popen(args, stdout=open(self.out_path, "wb"),
                                     stderr=open(self.err_path, "wb"), stdin=subprocess.DEVNULL)

    def sample(self):
        """The largest VmRSS (KiB) and count of open descriptors over ten
        looks a tenth of a second apart: with units in flight at some of
        them."""
        pid = self.proc.pid
        rss, fds = 0, 0
        for _ in range(10):
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss = max(rss, int(line.split()[1]))
            fds = max(fds, len(os.listdir(f"/proc/{pid}/fd")))
            time.sleep(0.1)
        return rss, fds


def results_in(log_path):
    try:
        with open(log_path, "rb") as f:
            return f.read().count(b'"event":"result"')
    except FileNotFoundError:
        return 0


def first_image_sha(log_path):
    """The image's SHA-256 as the station's first start record says it."""
    try:
        with open(log_path) as f:
            line = f.readline()
        return json.loads(line)["image_sha256"] if line.endswith("\n") else None
    except (FileNotFoundError, ValueError, KeyError):
        return None


def check_received(work, image_sha, verdicts, settle):
    """Hashes the received images that are there for `settle` seconds, and
    removes those that are the image: the disk holds only the few in flight
    and those of failed units."""
    now = time.time()
    for phase in ("rx1", "rx2"):
        folder = os.path.join(work, phase)
        for name in os.listdir(folder):
            if name.endswith(".wrong"):
                continue
            path = os.path.join(folder, name)
            if now - os.path.getmtime(path) < settle:
                continue
            with open(path, "rb") as f:
                data = f.read()
            verdicts[(phase, name)] = hashlib.sha256(data).hexdigest() == image_sha
            if verdicts[(phase, name)]:
                os.remove(path)
            else:
                # Kept for a look (a failed unit's is cut short, as it should be).
                os.rename(path, path + ".wrong")


def main():
    a = parse()
    work = a.work or tempfile.mkdtemp(prefix="tarnix-station-soak-")
    os.makedirs(work, exist_ok=True)
    for phase in ("rx1", "rx2"):
        shutil.rmtree(os.path.join(work, phase), ignore_errors=True)
        os.makedirs(os.path.join(work, phase))
    for name in ("log", "units.prom"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    log_path = os.path.join(work, "log")
    kill_at = a.kill_at if a.kill_at is not None else a.units * 93 // 100
    checkpoints = sorted(int(c) for c in a.checkpoints.split(",") if c)
    per_slot = (a.units + a.slots - 1) // a.slots
    image_sha = None
    verdicts = {}
    samples = []
    failures = []
    started = time.time()

    def fail(text):
        failures.append(text)
        print("FAIL " + text, flush=True)

    def watch(station, until_results):
        """Runs until the log holds `until_results` results (or the station
        ends); samples the checkpoints on the way, checks the images that
        came, and declares a hang when no result comes for the guard's time."""
        nonlocal image_sha
        last_n, last_change = -1, time.time()
        while True:
            n = results_in(log_path)
            if n != last_n:
                last_n, last_change = n, time.time()
            while checkpoints and n >= checkpoints[0]:
                rss, fds = station.sample()
                samples.append((checkpoints.pop(0), n, rss, fds))
                print(f"checkpoint results={n} rss_kib={rss} fds={fds}", flush=True)
            if until_results is not None and n >= until_results:
                return True
            if station.proc.poll() is not None:
                return False
            if time.time() - last_change > a.guard:
                fail(f"no new result for {a.guard} s after {n} results (a hang)")
                station.proc.kill()
                return False
            if image_sha is None:
                image_sha = first_image_sha(log_path)
            if image_sha:
                check_received(work, image_sha, verdicts, 2.0)
            time.sleep(0.2)

    # The first station: killed once the log holds kill_at results.
    first = Station(a.cli, work, "first", emulate(a.slots, per_slot,
                                                  os.path.join(work, "rx1", "u"), a.seed), 0)
    watch(first, kill_at)
    first.proc.send_signal(signal.SIGKILL)
    first.proc.wait()
    with open(log_path) as f:
        before = f.read()
    starts1 = [json.loads(l) for l in before.splitlines() if '"event":"start"' in l]
    results1 = {json.loads(l)["unit"] for l in before.splitlines() if '"event":"result"' in l}
    in_flight = {s["unit"] for s in starts1} - results1
    with open(first.out_path) as f:
        reported = [l for l in f.read().splitlines() if l]
    print(f"killed after {len(results1)} results, {len(in_flight)} units in flight", flush=True)

    # The second: the rest of the units, on the same log.
    rest = max(a.units - len(results1) - len(in_flight), 1)
    second = Station(a.cli, work, "second", emulate(a.slots, (rest + a.slots - 1) // a.slots,
                                                    os.path.join(work, "rx2", "u"),
                                                    a.seed + 1), rest)
    watch(second, None)
    status = second.proc.wait()
    if status not in (0, 1):
        with open(second.err_path) as f:
            fail(f"the second station ended with status {status}: {f.read()[-500:]}")
    if image_sha:
        check_received(work, image_sha, verdicts, 0.0)
    seconds = time.time() - started

    # The log, whole.
    with open(log_path) as f:
        text = f.read()
    if not text.startswith(before):
        fail("the second station changed what the first had recorded")
    records = []
    for number, line in enumerate(text.splitlines(), 1):
        try:
            records.append(json.loads(line))
        except ValueError:
            fail(f"line {number} of the log is not a whole record: {line[:80]}")
    starts, results = {}, {}
    for r in records:
        if r.get("event") == "start":
            starts[r["unit"]] = starts.get(r["unit"], 0) + 1
        elif r.get("event") == "result":
            results.setdefault(r["unit"], []).append(r)
    for unit, n in starts.items():
        if n != 1:
            fail(f"unit {unit} was started {n} times")
        if unit not in results:
            fail(f"unit {unit} has a start and no result")
    for unit, rs in results.items():
        if len(rs) != 1:
            fail(f"unit {unit} has {len(rs)} results")
    unknown = {u for u, rs in results.items() if rs[0]["result"] == "unknown"}
    if unknown != in_flight:
        fail(f"unknown results for {sorted(unknown)}, units in flight at the kill {sorted(in_flight)}")
    recorded_lines = {(r["time"], r.get("serial", "")) for rs in results.values() for r in rs}
    for line in reported:
        parts = line.split()
        serial = next((p[len("serial="):] for p in parts if p.startswith("serial=")), "")
        if (parts[0], serial) not in recorded_lines:
            fail(f"printed before the kill but not in the log: {line}")

    # The images of the units recorded complete.
    counts = {}
    unseen = []  # complete in the first process, still in a slot at the kill
    for unit, rs in results.items():
        r = rs[0]
        counts[r["result"]] = counts.get(r["result"], 0) + 1
        if r["result"] != "complete":
            continue
        phase = "rx1" if unit in results1 else "rx2"
        slot, k = r["serial"][len("EMU"):].split("-")
        key = (phase, f"u.{int(slot)}.{k}")
        if key not in verdicts and phase == "rx1":
            unseen.append(r["serial"])
        elif verdicts.get(key) is not True:
            fail(f"unit {r['serial']} ({phase}) recorded complete without the exact image "
                 f"({'no file' if key not in verdicts else 'another image'})")
    if len(unseen) > a.slots:
        fail(f"{len(unseen)} units of the first process recorded complete have no image: "
             f"{unseen[:10]}")

    total = len(results)
    print(f"units {total}: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    print(f"images checked {len(verdicts)}; complete units still in a slot at the kill, "
          f"no image to check: {len(unseen)}")
    print(f"time {seconds:.1f} s, {total / seconds * 60:.0f} units/min over both stations")
    for checkpoint, n, rss, fds in samples:
        print(f"memory at {checkpoint} results: VmRSS {rss} KiB, {fds} descriptors open")
    if total < a.units:
        fail(f"only {total} units recorded, {a.units} wanted")
    print("station soak: " + ("passed" if not failures else f"FAILED ({len(failures)})"))
    if not a.work and not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
