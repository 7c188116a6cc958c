#!/usr/bin/env python3
"""umockdev_replay.py CLI VENDOR_ID

The Linux back end against recorded devices, without a VM: each NAME.umockdev
here (a hidraw node as umockdev-record described it in the VM stage) is made
a device of a umockdev test bed, and CLI (a dynamically linked command line,
run with umockdev's preloaded library) upgrades it through sysfs discovery,
its opens, poll and its reads and writes on the node. Each must end as its
recording did: exit status, last line, and the reason, block and attempts of
its result.

The device side is played here, from the reads and writes of NAME.jsonl
(umockdev_script.py): each request must be the next one recorded, byte for
byte, and gets the reports that came after it, one at a time, each once the
program has read the one before (as a hidraw node hands them out). Answers
come when the program asks, not by the clock, so the outcome does not depend
on the machine's speed: a late answer still comes after the resend the
program sent when it was missing, because the recorded order holds it there,
and a request sent again because an answer came late on a loaded machine is
answered again as it was the first time (counted, not failed). A request
that differs from the recorded one, or a recorded request that never came,
fails the replay.

VENDOR_ID is the vendor ID CLI serves (0xVVVV). A node recorded for another
one is replayed as the same device of CLI's vendor ID would show: the vendor
ID in its sysfs names, uevents, attributes and USB descriptors. umockdev
replays no failed write and no unplug: recordings whose device went away
have no NAME.umockdev. Exit status 77 (skipped) when umockdev is not
installed."""
import ctypes
import fcntl
import glob
import json
import os
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import threading

from umockdev_script import exchanges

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


class TestBed:
    """A umockdev test bed (libumockdev) holding one recorded device."""

    def __init__(self, description_path):
        lib = ctypes.CDLL("libumockdev.so.0")
        lib.umockdev_testbed_new.restype = ctypes.c_void_p
        lib.umockdev_testbed_add_from_file.argtypes = [
            ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        lib.umockdev_testbed_get_dev_fd.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.umockdev_testbed_get_root_dir.argtypes = [ctypes.c_void_p]
        lib.umockdev_testbed_get_root_dir.restype = ctypes.c_char_p
        self._lib = lib
        self._bed = lib.umockdev_testbed_new()
        error = ctypes.c_void_p()
        if not lib.umockdev_testbed_add_from_file(self._bed, description_path.encode(),
                                                  ctypes.byref(error)):
            raise ValueError("umockdev cannot load " + description_path)
        self.root = lib.umockdev_testbed_get_root_dir(self._bed).decode()

    def device_side(self, devname):
        """The device's end of the node's pty, and the program's end as a
        descriptor of our own (to see what it has not read yet)."""
        master = self._lib.umockdev_testbed_get_dev_fd(self._bed, devname.encode())
        if master < 0:
            raise ValueError("no pty for " + devname)
        slave = os.open(os.readlink(self.root + devname), os.O_RDWR | os.O_NOCTTY)
        return master, slave

    def close(self):
        gobject = ctypes.CDLL("libgobject-2.0.so.0")
        gobject.g_object_unref.argtypes = [ctypes.c_void_p]
        gobject.g_object_unref(self._bed)


class Device:
    """Plays the device's side of a recording on a node's pty, on a thread
    of its own, until stop()."""

    def __init__(self, master, slave, prologue, requests):
        self.master, self.slave = master, slave
        self.prologue, self.requests = prologue, requests
        self.reached = 0        # recorded requests that came
        self.again = 0          # requests sent again that the recording does not have
        self.mismatch = None    # the first request the recording does not have there
        self._stop_r, self._stop_w = os.pipe()
        self._thread = threading.Thread(target=self._serve)
        self._thread.start()

    def stop(self):
        os.write(self._stop_w, b"x")
        self._thread.join()
        for fd in (self._stop_r, self._stop_w, self.slave):
            os.close(fd)

    def _stopped(self, timeout):
        return bool(select.select([self._stop_r], [], [], timeout)[0])

    def _give(self, report):
        # hidraw hands out one report per read: the next is written once the
        # program has read the one before.
        while struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0] > 0:
            if self._stopped(0.001):
                return False
        os.write(self.master, report)
        return True

    def _serve(self):
        pending = b""
        for report in self.prologue:
            if not self._give(report):
                return
        while self.mismatch is None:
            ready = select.select([self.master, self._stop_r], [], [])[0]
            if self._stop_r in ready:
                return
            pending += os.read(self.master, 4096)
            while len(pending) >= 41 and self.mismatch is None:
                request, pending = pending[:41], pending[41:]
                if self.reached < len(self.requests) and request == self.requests[self.reached][0]:
                    answers = self.requests[self.reached][1]
                    self.reached += 1
                elif self.reached > 0 and request == self.requests[self.reached - 1][0]:
                    answers = self.requests[self.reached - 1][1]
                    self.again += 1
                else:
                    self.mismatch = request
                    return
                for answer in answers:
                    if not self._give(answer):
                        return


def replay(cli, vendor, node, work):
    """The errors of replaying `node` with CLI, and a note on the replay."""
    name = os.path.basename(node)[: -len(".umockdev")]
    recording = os.path.join(HERE, name + ".jsonl")
    if not os.path.exists(recording):
        return ["no %s.jsonl beside it" % name], ""
    prologue, requests, image, header, recorded = exchanges(recording)
    with open(node, encoding="utf-8") as f:
        description = for_vendor(f.read(), int(header["vendor_id"], 16), vendor)
    dev = re.search(r"^E: DEVNAME=(\S+)$", description, re.M)
    if not dev:
        return ["no DEVNAME in %s" % node], ""
    node_path = os.path.join(work, name + ".umockdev")
    image_path = os.path.join(work, name + ".bin")
    with open(node_path, "w", encoding="utf-8") as f:
        f.write(description)
    with open(image_path, "wb") as f:
        f.write(image)
    bed = TestBed(node_path)
    try:
        device = Device(*bed.device_side(dev.group(1)), prologue, requests)
        env = dict(os.environ, UMOCKDEV_DIR=bed.root,
                   LD_PRELOAD=" ".join(filter(None, ["libumockdev-preload.so.0",
                                                     os.environ.get("LD_PRELOAD")])))
        try:
            run = subprocess.run([cli, "upgrade", "--json", "--image", image_path], env=env,
                                 capture_output=True, text=True, timeout=120)
        finally:
            device.stop()
    finally:
        bed.close()
    want_status = 0 if recorded["result"] == "complete" else 1
    errors = []
    if device.mismatch is not None:
        errors.append("request %s is not the recorded %s" % (
            device.mismatch[1:].hex(), requests[device.reached][0][1:].hex()
            if device.reached < len(requests) else "end"))
    elif device.reached < len(requests):
        errors.append("%d of %d recorded requests never came" % (
            len(requests) - device.reached, len(requests)))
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
    note = "%d requests as recorded" % device.reached
    if device.again:
        note += ", %d sent again that the recording does not have (answers late on this machine)" % (
            device.again)
    return errors, note


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: umockdev_replay.py CLI VENDOR_ID")
    vendor = int(sys.argv[2], 16)
    try:
        ctypes.CDLL("libumockdev.so.0")
    except OSError:
        print("umockdev is not installed: skipped")
        return 77
    nodes = sorted(glob.glob(os.path.join(HERE, "*.umockdev")))
    if not nodes:
        print("no recorded nodes in " + HERE)
        return 1
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for node in nodes:
            errors, note = replay(sys.argv[1], vendor, node, work)
            print(("FAIL " if errors else "PASS ") + os.path.basename(node) +
                  (": " + "; ".join(errors) if errors else "") + (" (%s)" % note if note else ""))
            failed += bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
