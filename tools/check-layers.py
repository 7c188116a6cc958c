#!/usr/bin/env python3
"""Checks every #include of the tree against the layers of the build.

The core is one library per folder, each linked only to the layers below it:

    base <- platform <- hid <- protocol <- devices <- app
    protocol <- inprocess (HID devices that live in this program; they take
                           and send the protocol's reports)
    inprocess <- record (recordings of a run's reports, and their
                                   replay as in-process devices) <- app
    inprocess, record <- emulator

base holds text and JSON helpers and nothing of the operating system; every
layer may use it.

A file may include headers of its own folder and of the folders it may use;
anything else is an include that runs back up (or across), and fails the
check. Operating-system headers (<windows.h>, <unistd.h>, ...) belong to the
platform layer and the front ends; the core above the platform uses only the
standard library. Tests, tools, the benchmark, the soak and the fuzzers may
use the whole core.

Usage: check-layers.py [SOURCE_DIR]   exit 0 when every include is allowed.
"""
import os
import re
import sys

# Folder -> the folders its files may include (besides its own).
CORE = {
    "base": set(),
    "platform": {"base"},
    "inprocess": {"protocol", "platform", "base"},
    "hid": {"platform", "base"},
    "protocol": {"hid", "platform", "base"},
    "devices": {"protocol", "hid", "platform", "base"},
    "record": {"inprocess", "protocol", "hid", "platform", "base"},
    "app": {"devices", "record", "protocol", "hid", "platform", "base"},
    "emulator": {"record", "inprocess", "protocol", "platform", "base"},
    "res": set(),
}
# The front ends reach the core through the upgrade run (app) and choose
# the bus through the emulator; they never reach around the run into the
# protocol or the channel.
FRONT_ENDS = {
    "cli": {"app", "devices", "emulator", "record", "platform", "base", "res"},
    "gui-qt": {"app", "devices", "emulator", "platform", "base", "res"},
    "gui-win32": {"app", "devices", "emulator", "platform", "base", "res"},
    "web": {"app", "devices", "emulator", "platform", "base", "res"},
}
# Standard C and C++ headers the core above the platform may use.
STANDARD = re.compile(
    r"^(c[a-z]+|algorithm|any|array|atomic|bit|bitset|charconv|chrono|compare|concepts|"
    r"condition_variable|deque|exception|expected|filesystem|format|forward_list|functional|"
    r"fstream|initializer_list|iomanip|ios|iosfwd|iostream|istream|iterator|limits|list|map|memory|"
    r"mutex|new|numbers|numeric|optional|ostream|queue|random|ranges|ratio|regex|set|"
    r"shared_mutex|source_location|span|sstream|stack|stdexcept|stop_token|streambuf|string|"
    r"string_view|system_error|thread|tuple|type_traits|typeindex|typeinfo|unordered_map|"
    r"unordered_set|utility|variant|vector|version)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c")


def layer_of(relpath):
    return relpath.split("/", 1)[0]


def check_file(top, relpath, layer, allowed):
    faults = []
    with open(os.path.join(top, relpath), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{relpath}:{number}: #include {kind}{name}{'>' if kind == '<' else kind}"
            target = name.split("/", 1)[0] if "/" in name else None
            if target in CORE or target in FRONT_ENDS:
                if target != layer and target not in allowed:
                    faults.append(f"{where}: {layer}/ may not use {target}/")
                continue
            if kind == "<" and layer in CORE and layer != "platform" and layer != "res":
                if not STANDARD.match(name):
                    faults.append(f"{where}: only the platform layer includes system headers")
    return faults


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    rules = dict(CORE)
    rules.update(FRONT_ENDS)
    faults = []
    checked = 0
    for layer, allowed in sorted(rules.items()):
        base = os.path.join(top, layer)
        for root, dirs, files in os.walk(base):
            # A folder's own tests may use the whole core.
            dirs[:] = [d for d in dirs if d != "tests"]
            for name in sorted(files):
                if name.endswith(SOURCES):
                    relpath = os.path.relpath(os.path.join(root, name), top)
                    faults += check_file(top, relpath, layer, allowed)
                    checked += 1
    for fault in faults:
        print(fault)
    print(f"check-layers: {checked} files, {len(faults)} includes against the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
