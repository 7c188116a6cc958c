#!/usr/bin/env python3
"""umockdev_replay.py CLI

The Linux back end against recorded devices, without a VM: each NAME.umockdev
here (a hidraw node as umockdev-record described it in the VM stage) is
replayed by umockdev-run with the reads and writes of NAME.jsonl
(umockdev_script.py), and CLI (a dynamically linked command line) upgrades
it through sysfs discovery, its opens, poll and its reads and writes on the
node. Each must end as its recording did: exit status, last line, and the
reason, block and attempts of its result. umockdev-run stops a program whose
write differs from the recorded one (it then exits with a signal), so a pass
also says that every request went out byte for byte as recorded.

umockdev replays no timing but the gaps before reads, no failed write and no
unplug: recordings whose device went away have no NAME.umockdev. Exit status
77 (skipped) when umockdev-run is not installed."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from umockdev_script import convert

HERE = os.path.dirname(os.path.abspath(__file__))


def replay(cli, node, work):
    name = os.path.basename(node)[: -len(".umockdev")]
    recording = os.path.join(HERE, name + ".jsonl")
    if not os.path.exists(recording):
        return ["no %s.jsonl beside it" % name]
    script, image, header, recorded = convert(recording)
    with open(node, encoding="utf-8") as f:
        dev = re.search(r"^E: DEVNAME=(\S+)$", f.read(), re.M)
    if not dev:
        return ["no DEVNAME in %s" % node]
    script_path = os.path.join(work, name + ".script")
    image_path = os.path.join(work, name + ".bin")
    with open(script_path, "wb") as f:
        f.write(script)
    with open(image_path, "wb") as f:
        f.write(image)
    run = subprocess.run(
        ["umockdev-run", "--device", node, "--script", dev.group(1) + "=" + script_path, "--",
         cli, "upgrade", "--json", "--image", image_path],
        capture_output=True, text=True, timeout=120)
    want_status = 0 if recorded["result"] == "complete" else 1
    errors = []
    if run.returncode != want_status:
        errors.append("exit status %d, expected %d" % (run.returncode, want_status))
    err_lines = run.stderr.splitlines()
    last = err_lines[-1] if err_lines else ""
    if last != recorded["message"]:
        errors.append("last line %r, expected %r" % (last, recorded["message"]))
    results = [e for e in map(json.loads, run.stdout.splitlines()) if e.get("event") == "result"]
    if len(results) != 1:
        errors.append("%d result events" % len(results))
    else:
        for field in ("result", "reason", "block", "attempts"):
            if results[0].get(field) != recorded.get(field):
                errors.append("%s %r, expected %r" % (field, results[0].get(field), recorded.get(field)))
        if results[0].get("path") != header["path"] or results[0].get("serial") != header["serial"]:
            errors.append("device %s %s, recorded %s %s" % (results[0].get("path"), results[0].get(
                "serial"), header["path"], header["serial"]))
    if errors:
        errors.append("stderr: " + " | ".join(err_lines[-4:]))
    return errors


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: umockdev_replay.py CLI")
    if shutil.which("umockdev-run") is None:
        print("umockdev-run is not installed: skipped")
        return 77
    nodes = sorted(glob.glob(os.path.join(HERE, "*.umockdev")))
    if not nodes:
        print("no recorded nodes in " + HERE)
        return 1
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for node in nodes:
            errors = replay(sys.argv[1], node, work)
            print(("FAIL " if errors else "PASS ") + os.path.basename(node) +
                  (": " + "; ".join(errors) if errors else ""))
            failed += bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
