#!/usr/bin/env python3
"""umockdev_replay.py CLI VENDOR_ID

The Linux back end against recorded devices, without a VM: each NAME.umockdev
here (a hidraw node as umockdev-record described it in the VM stage) is
replayed by umockdev-run with the reads and writes of NAME.jsonl
(umockdev_script.py), and CLI (a dynamically linked command line) upgrades
it through sysfs discovery, its opens, poll and its reads and writes on the
node. Each must end as its recording did: exit status, last line, and the
reason, block and attempts of its result. umockdev-run stops a program whose
write differs from the recorded one (it then exits with a signal), so a pass
also says that every request went out byte for byte as recorded.

VENDOR_ID is the vendor ID CLI serves (0xVVVV). A node recorded for another
one is replayed as the same device of CLI's vendor ID would show: the vendor
ID in its sysfs names, uevents, attributes and USB descriptors.

Each answer is given as soon as the request before it has been written, not
after its recorded delay: the outcome must not depend on how fast the
machine is. A late answer still comes after the resend that the tool sent
when it was missing, because the script keeps the recorded order. umockdev
replays no failed write and no unplug: recordings whose device went away
have no NAME.umockdev. Exit status 77 (skipped) when umockdev-run is not
installed."""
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


def for_vendor(description, recorded, build):
    """The node's description as a device of vendor ID `build` (an int) would
    be described, for one recorded with vendor ID `recorded`."""
    if recorded == build:
        return description
    forms = ["0003:%04X:",          # the HID device's name, in paths and links
             "HID_ID=0003:%08X:",   # its uevent
             "v%08Xp",              # its modalias
             "usb:v%04Xp",          # the USB interface's and device's modalias
             "PRODUCT=%x/",         # the USB device's uevent
             "idVendor=%04x"]       # its attribute
    lines = []
    for line in description.splitlines(keepends=True):
        for form in forms:
            line = line.replace(form % recorded, form % build)
        # The USB device descriptor (bytes 8-9, little-endian), as the
        # descriptors attribute and the usbfs node hold it.
        if line.startswith(("H: descriptors=", "N: bus/usb/")) and "=" in line:
            at = line.index("=") + 1 + 16
            if line[at:at + 4].upper() == "%02X%02X" % (recorded & 0xFF, recorded >> 8):
                line = line[:at] + "%02X%02X" % (build & 0xFF, build >> 8) + line[at + 4:]
        lines.append(line)
    return "".join(lines)


def replay(cli, vendor, node, work):
    name = os.path.basename(node)[: -len(".umockdev")]
    recording = os.path.join(HERE, name + ".jsonl")
    if not os.path.exists(recording):
        return ["no %s.jsonl beside it" % name]
    script, image, header, recorded = convert(recording)
    with open(node, encoding="utf-8") as f:
        description = for_vendor(f.read(), int(header["vendor_id"], 16), vendor)
    dev = re.search(r"^E: DEVNAME=(\S+)$", description, re.M)
    if not dev:
        return ["no DEVNAME in %s" % node]
    node_path = os.path.join(work, name + ".umockdev")
    with open(node_path, "w", encoding="utf-8") as f:
        f.write(description)
    script_path = os.path.join(work, name + ".script")
    image_path = os.path.join(work, name + ".bin")
    with open(script_path, "wb") as f:
        f.write(script)
    with open(image_path, "wb") as f:
        f.write(image)
    run = subprocess.run(
        ["umockdev-run", "--device", node_path, "--script", dev.group(1) + "=" + script_path, "--",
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
    if len(sys.argv) != 3:
        sys.exit("usage: umockdev_replay.py CLI VENDOR_ID")
    vendor = int(sys.argv[2], 16)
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
            errors = replay(sys.argv[1], vendor, node, work)
            print(("FAIL " if errors else "PASS ") + os.path.basename(node) +
                  (": " + "; ".join(errors) if errors else ""))
            failed += bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
