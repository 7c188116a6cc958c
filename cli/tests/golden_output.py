#!/usr/bin/env python3
"""The command line's output, byte for byte, for a table of runs.

Runs the program for each case of the table below on the built-in emulated
devices and writes what it said: its exit status, standard output and
standard error, and for the board cases the final screen of a terminal that
standard error was drawn on. What differs from run to run is masked: times
and seconds, transfer rates, the host's name, the scratch folder, the
build's vendor ID and built-in image; progress lines (their number depends
on when the progress timer fires) are left out, and the lines of runs whose
devices finish in any order are sorted.

Usage:
  golden_output.py CLI --check GOLDEN   exit 0 when the output is GOLDEN's
  golden_output.py CLI --write GOLDEN   (re)writes GOLDEN
  golden_output.py CLI                  prints the output
"""
import difflib
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# One case: name, arguments, how it is run ("plain"; "board" with standard
# error on a terminal; "shared" with standard output on it too), and whether its lines come in an order of
# their own: devices that finish in any order, the report trace's thread
# beside the result lines, a station's units that come and go while it
# lists them.
# The scratch folder is {dir}; {image} is a 4 KiB image written there.
CASES = [
    # One device.
    ("one device", ["upgrade", "--image", "{image}", "--emulate"], "plain", False),
    ("one device json", ["upgrade", "--image", "{image}", "--emulate", "--json"], "plain", False),
    ("one device board", ["upgrade", "--image", "{image}", "--emulate"], "board", False),
    ("one device quiet", ["upgrade", "--image", "{image}", "--emulate", "--quiet"], "plain", False),
    ("built-in image", ["upgrade", "--emulate"], "plain", False),
    ("dry run", ["upgrade", "--image", "{image}", "--emulate", "--dry-run"], "plain", False),
    ("dry run json", ["upgrade", "--image", "{image}", "--emulate", "--dry-run", "--json"],
     "plain", False),
    ("verbose", ["upgrade", "--image", "{image}", "--emulate", "--verbose"], "plain", True),
    # A device that fails, one that cannot be opened, one that is busy.
    ("rejected block", ["upgrade", "--image", "{image}", "--emulate=reject=@3+"], "plain", False),
    ("rejected block json", ["upgrade", "--image", "{image}", "--emulate=reject=@3+", "--json"],
     "plain", False),
    ("rejected block board", ["upgrade", "--image", "{image}", "--emulate=reject=@3+"], "board",
     False),
    ("no permission", ["upgrade", "--image", "{image}", "--emulate=openfail=5"], "plain", False),
    ("no permission json", ["upgrade", "--image", "{image}", "--emulate=openfail=5", "--json"],
     "plain", False),
    # Several devices.
    ("several chosen by serial",
     ["upgrade", "--image", "{image}", "--emulate=count=3", "--serial", "EMU0002"], "plain",
     False),
    ("several by path json",
     ["upgrade", "--image", "{image}", "--emulate=count=3", "--device", "emu:3", "--json"],
     "plain", False),
    ("batch", ["upgrade", "--image", "{image}", "--emulate=count=3", "--all"], "plain", True),
    ("batch json", ["upgrade", "--image", "{image}", "--emulate=count=3", "--all", "--json"],
     "plain", True),
    ("batch board", ["upgrade", "--image", "{image}", "--emulate=count=3", "--all"], "board", True),
    ("batch with a failure",
     ["upgrade", "--image", "{image}", "--emulate=serial=A1;serial=B2,reject=@2+;serial=C3",
      "--all"], "plain", True),
    ("batch with a failure json",
     ["upgrade", "--image", "{image}", "--emulate=serial=A1;serial=B2,reject=@2+;serial=C3",
      "--all", "--json"], "plain", True),
    ("batch with a failure board",
     ["upgrade", "--image", "{image}", "--emulate=serial=A1;serial=B2,reject=@2+;serial=C3",
      "--all"], "board", True),
    ("batch all denied", ["upgrade", "--image", "{image}", "--emulate=count=2,openfail=5", "--all"],
     "plain", True),
    ("batch counted", ["upgrade", "--image", "{image}", "--emulate=count=2", "--all", "--count",
                       "2", "--json"], "plain", True),
    # Refusals, each kind.
    ("no device", ["upgrade", "--image", "{image}", "--emulate=none"], "plain", False),
    ("no device json", ["upgrade", "--image", "{image}", "--emulate=none", "--json"], "plain",
     False),
    ("no match", ["upgrade", "--image", "{image}", "--emulate=count=2", "--serial", "X9"], "plain",
     False),
    ("no match json", ["upgrade", "--image", "{image}", "--emulate=count=2", "--serial", "X9",
                       "--json"], "plain", False),
    ("no location", ["upgrade", "--image", "{image}", "--emulate=location=", "--port", "1-2"],
     "plain", False),
    ("several and no choice", ["upgrade", "--image", "{image}", "--emulate=count=2"], "plain",
     False),
    ("several and no choice json", ["upgrade", "--image", "{image}", "--emulate=count=2", "--json"],
     "plain", False),
    ("count missed", ["upgrade", "--image", "{image}", "--emulate=count=2", "--all", "--count",
                      "3"], "plain", False),
    ("count missed json", ["upgrade", "--image", "{image}", "--emulate=count=2", "--all",
                           "--count", "3", "--json"], "plain", False),
    ("count missed none", ["upgrade", "--image", "{image}", "--emulate=none", "--all", "--count",
                           "2"], "plain", False),
    ("count exceeded", ["upgrade", "--image", "{image}", "--emulate=count=3", "--all", "--count",
                        "2"], "plain", False),
    ("count exceeded json", ["upgrade", "--image", "{image}", "--emulate=count=3", "--all",
                             "--count", "2", "--json"], "plain", False),
    ("beyond the table", ["upgrade", "--image", "{image}", "--emulate=count=26,interfaces=2",
                          "--all"], "plain", False),
    ("beyond the table json", ["upgrade", "--image", "{image}", "--emulate=count=26,interfaces=2",
                               "--all", "--json"], "plain", False),
    ("beyond the table single", ["upgrade", "--image", "{image}",
                                 "--emulate=count=26,interfaces=2", "--device", "emu:26"],
     "plain", False),
    ("image unreadable", ["upgrade", "--image", "{dir}/absent.bin", "--emulate"], "plain", False),
    ("image unreadable json", ["upgrade", "--image", "{dir}/absent.bin", "--emulate", "--json"],
     "plain", False),
    ("image unfit", ["upgrade", "--image", "{dir}/empty.bin", "--emulate", "--json"], "plain",
     False),
    ("image mismatch", ["upgrade", "--image", "{image}", "--emulate", "--expect-sha256",
                        "0" * 64, "--json"], "plain", False),
    ("usage", ["upgrade", "--frobnicate"], "plain", False),
    ("usage json", ["upgrade", "--json", "--count", "x"], "plain", False),
    ("emulate usage", ["upgrade", "--emulate=count=0", "--json"], "plain", False),
    ("record unwritable", ["upgrade", "--image", "{image}", "--emulate", "--record",
                           "{dir}/no/such/folder/r.jsonl", "--json"], "plain", False),
    # List.
    ("list", ["list", "--emulate=count=2,interfaces=2"], "plain", False),
    ("list json", ["list", "--emulate=count=2,interfaces=2", "--json"], "plain", False),
    ("list none", ["list", "--emulate=none"], "plain", False),
    ("list overflow", ["list", "--emulate=count=26,interfaces=2"], "plain", False),
    ("list supported", ["list", "--supported"], "plain", False),
    ("list supported json", ["list", "--supported", "--json"], "plain", False),
    # The station, with a fixture slot that gets its units one after another.
    ("station", ["station", "--image", "{image}", "--emulate=swap-ms=20,units=3", "--max", "3"],
     "plain", True),
    ("station json", ["station", "--image", "{image}", "--emulate=swap-ms=20,units=3", "--max",
                      "3", "--json"], "plain", True),
    ("station board", ["station", "--image", "{image}", "--emulate=swap-ms=20,units=3", "--max",
                       "3"], "board", True),
    # Standard output on the same terminal: the result lines go above the
    # board, which the terminal shows whole.
    ("station board shared terminal", ["station", "--image", "{image}",
                                       "--emulate=swap-ms=20,units=3", "--max", "3"], "shared",
     True),
    ("station with a failure", ["station", "--image", "{image}",
                                "--emulate=swap-ms=20,units=2,reject=@2+", "--max", "2",
                                "--json"], "plain", True),
    ("station log", ["station", "--image", "{image}", "--emulate=swap-ms=20,units=2,serial=S",
                     "--max", "2", "--log", "{dir}/units.jsonl", "--once-per-serial"], "plain",
     True),
    ("station log again", ["station", "--image", "{image}", "--emulate=swap-ms=20,stay-ms=300,units=3,serial=S",
                           "--max", "1", "--log", "{dir}/units.jsonl", "--once-per-serial",
                           "--json"], "plain", True),
    ("station log unusable", ["station", "--image", "{image}", "--emulate=swap-ms=20,units=1",
                              "--log", "{dir}/no/such/folder/units.jsonl", "--json"], "plain",
     True),
    ("station refusal json", ["station", "--image", "{dir}/absent.bin", "--emulate", "--json"],
     "plain", True),
]

# Columns of the terminal the board cases draw on.
COLUMNS = 100
ROWS = 60


def run_plain(cli, args, workdir):
    with open(os.path.join(workdir, "out"), "wb") as out, \
            open(os.path.join(workdir, "err"), "wb") as err:
        proc = subprocess.run([cli] + args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              env=dict(os.environ, TERM="dumb"), timeout=120)
    with open(os.path.join(workdir, "out"), "rb") as f:
        out_text = f.read().decode("utf-8", "replace")
    with open(os.path.join(workdir, "err"), "rb") as f:
        err_text = f.read().decode("utf-8", "replace")
    return proc.returncode, out_text, err_text


def run_board(cli, args, workdir, shared=False):
    """Standard error (and with `shared` standard output) on a terminal;
    returns the status, standard output and the terminal's final screen."""
    master, slave = pty.openpty()
    import fcntl
    import struct
    import termios
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    out_path = os.path.join(workdir, "out")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([cli] + args, stdin=subprocess.DEVNULL,
                                stdout=slave if shared else out, stderr=slave,
                                env={"TERM": "xterm", "PATH": "/usr/bin:/bin"})
    os.close(slave)
    drawn = b""
    deadline = time.monotonic() + 120
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if chunk:
                drawn += chunk
                continue
        if proc.poll() is not None:
            break
        if time.monotonic() > deadline:
            proc.kill()
            break
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        drawn += chunk
    os.close(master)
    proc.wait()
    with open(out_path, "rb") as f:
        out_text = f.read().decode("utf-8", "replace")
    return proc.returncode, out_text, screen(drawn.decode("utf-8", "replace"))


def screen(text):
    """What a terminal shows after `text`: the escapes the board uses (cursor
    up and down, carriage return, clear to the end of the line or screen)."""
    lines = [""]
    row = col = 0
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\x1b":
            m = re.match(r"\x1b\[(\d*)([A-Za-z])", text[i:])
            if m:
                n = int(m.group(1) or "1")
                op = m.group(2)
                if op == "A":
                    row = max(0, row - n)
                elif op == "B":
                    row += n
                elif op == "K":
                    lines[row] = lines[row][:col]
                elif op == "J":
                    lines[row] = lines[row][:col]
                    del lines[row + 1:]
                while len(lines) <= row:
                    lines.append("")
                i += len(m.group(0))
                continue
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            col = 0
            while len(lines) <= row:
                lines.append("")
        else:
            line = lines[row].ljust(col)
            lines[row] = line[:col] + c + line[col + 1:]
            col += 1
        i += 1
    while lines and lines[-1] == "":
        lines.pop()
    return "\n".join(lines) + "\n"


def masker(cli, workdir):
    version = subprocess.run([cli, "--version"], capture_output=True, text=True).stdout
    vendor = re.search(r"vendor 0x([0-9a-f]{4})", version).group(1)
    firmware = re.search(r"firmware (\d+) bytes, SHA-256 ([0-9a-f]{64})", version)
    host = socket.gethostname()
    rules = [
        (re.escape(workdir), "{dir}"),
        (r"emu-[0-9a-f]{16}-", "emu-{plug}-"),
        (r"(?m)^\d+\.\d{6} ", "{t} "),
        (r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z", "{time}"),
        (r"\b\d\d:\d\d:\d\d\b", "{clock}"),
        (r"\d+\.\d+ KiB/s", "{rate} KiB/s"),
        (r'"seconds":\d+(\.\d+)?', '"seconds":{s}'),
        (r"seconds=\d+(\.\d+)?", "seconds={s}"),
        (r" \d+\.\d s\b", " {s} s"),
        (r"\b" + vendor + r"\b", "{vid}"),
        (r"(?<=vendor 0x)" + vendor, "{vid}"),
        (r"(?<=station )" + re.escape(host) + r"\b", "{host}"),
        (r'"station":"' + re.escape(host) + '"', '"station":"{host}"'),
    ]
    if firmware:
        rules += [(firmware.group(2), "{builtin-sha256}"),
                  (r"\b" + firmware.group(1) + r" bytes", "{builtin-size} bytes"),
                  (r'"image_size":' + firmware.group(1) + r"\b", '"image_size":{builtin-size}')]

    def mask(text):
        for pattern, replacement in rules:
            text = re.sub(pattern, replacement, text)
        return text
    return mask


PROGRESS = re.compile(r'(: progress \d+% \(\d+/\d+ blocks\)$)|("event":"progress")')
# A board row's bar and figures while a run is under way depend on when it
# was last drawn; its final state word does not.
BOARD_ROW = re.compile(r"( \[[#-]+\])? +\d+%  \d+/\d+ blocks  \{rate\} KiB/s  (\S+)$")


def canonical(text, unordered, board=False):
    lines = [l for l in text.split("\n") if not PROGRESS.search(l)]
    trailing = lines and lines[-1] == ""
    if trailing:
        lines.pop()
    if board:
        lines = [BOARD_ROW.sub(lambda m: ("  {figures}  " + m.group(2))
                               if m.group(2) != "complete" or "100%" not in m.group(0)
                               else m.group(0), l) for l in lines]
    if unordered and lines:
        # The last line stays last: the summary, or the program's last word.
        lines = sorted(lines[:-1]) + [lines[-1]]
    return "\n".join(lines) + ("\n" if trailing else "")


def run_all(cli):
    workdir = tempfile.mkdtemp(prefix="tarnix-golden-")
    try:
        image = os.path.join(workdir, "image.bin")
        with open(image, "wb") as f:
            f.write(bytes((i * 7) & 0xFF for i in range(4096)))
        open(os.path.join(workdir, "empty.bin"), "wb").close()
        mask = masker(cli, workdir)
        report = []
        for name, args, how, unordered in CASES:
            if os.environ.get("GOLDEN_VERBOSE"):
                print(name, file=sys.stderr)
            args = [a.format(dir=workdir, image=image) for a in args]
            if how in ("board", "shared"):
                status, out, err = run_board(cli, args, workdir, how == "shared")
            else:
                status, out, err = run_plain(cli, args, workdir)
            shown = " ".join(a.replace(workdir, "{dir}") for a in args)
            report.append(f"=== {name}: {shown} ({how})\n")
            report.append(f"--- status {status}\n")
            report.append("--- stdout\n" + canonical(mask(out), unordered))
            board = how in ("board", "shared")
            label = "--- screen\n" if board else "--- stderr\n"
            report.append(label + canonical(mask(err), unordered, board))
        return "".join(report)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cli = os.path.abspath(sys.argv[1])
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    text = run_all(cli)
    if len(sys.argv) == 4 and sys.argv[2] == "--write":
        with open(sys.argv[3], "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    if len(sys.argv) == 4 and sys.argv[2] == "--check":
        with open(sys.argv[3], encoding="utf-8") as f:
            wanted = f.read()
        if text == wanted:
            print(f"golden output: {len(CASES)} runs as recorded")
            return 0
        sys.stdout.writelines(difflib.unified_diff(wanted.splitlines(True), text.splitlines(True),
                                                   "recorded", "now"))
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
