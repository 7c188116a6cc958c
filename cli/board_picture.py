#!/usr/bin/env python3
"""Draws the station's board, as an operator's terminal shows it, into a PNG.

  cli/board_picture.py CLI OUT.png

Runs a station of emulated units (four slots that complete, a fifth whose
units the device refuses part-way) in a tmux terminal with standard output
elsewhere, waits for a screen with units sending, units done and a failure
on it, and renders that screen (its colours included) through SVG with
ImageMagick's convert. Needs tmux and convert.
"""
import html
import re
import subprocess
import sys
import time

COLUMNS, ROWS = 112, 10
EMULATE = ("count=4,swap-ms=2500,units=6,latency=2;"
           "arrive-every=3000,stay-ms=2800,reject=@300+,units=6")
SESSION = "tarnix-board-picture"

PALETTE = {30: "#3b3b3b", 31: "#ff5c57", 32: "#5af78e", 33: "#f3f99d", 34: "#57c7ff",
           35: "#ff6ac1", 36: "#9aedfe", 37: "#f1f1f0"}
FOREGROUND, BACKGROUND = "#e6e6e6", "#1c1c1c"
BOLD = ' font-weight="bold"'
SGR = re.compile(r"\x1b\[([0-9;]*)m")
OTHER_ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def spans(line):
    """The line's text in runs of one colour: [(text, colour, bold)]."""
    out, colour, bold, at = [], FOREGROUND, False, 0
    for m in SGR.finditer(line):
        if m.start() > at:
            out.append((OTHER_ESCAPE.sub("", line[at:m.start()]), colour, bold))
        for code in [int(c) if c else 0 for c in m.group(1).split(";")]:
            if code == 0:
                colour, bold = FOREGROUND, False
            elif code == 1:
                bold = True
            elif code == 22:
                bold = False
            elif code == 39:
                colour = FOREGROUND
            elif 30 <= code <= 37:
                colour = PALETTE[code]
            elif 90 <= code <= 97:
                colour = PALETTE[code - 60]
        at = m.end()
    out.append((OTHER_ESCAPE.sub("", line[at:]), colour, bold))
    return [s for s in out if s[0]]


def svg(screen):
    while screen and not screen[-1].strip():
        screen = screen[:-1]
    size, width, height = 14, 8.43, 18
    w, h = int(COLUMNS * width + 24), int(len(screen) * height + 12)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}">',
             f'<rect width="{w}" height="{h}" fill="{BACKGROUND}"/>']
    for row, line in enumerate(screen):
        tspans = "".join(
            f'<tspan fill="{c}"{BOLD if b else ""}>{html.escape(t)}</tspan>'
            for t, c, b in spans(line))
        parts.append(f'<text x="12" y="{16 + row * height}" font-family="DejaVu Sans Mono" '
                     f'font-size="{size}" xml:space="preserve">{tspans}</text>')
    parts.append("</svg>")
    return "\n".join(parts)


def wanted(screen):
    """Units sending, a unit done and a failed row, all on one screen."""
    plain = [OTHER_ESCAPE.sub("", SGR.sub("", line)) for line in screen]
    return (any("FAILED" in line for line in plain) and any("sending" in line for line in plain)
            and any("complete: take it out" in line for line in plain))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cli, out = sys.argv[1], sys.argv[2]
    command = f"'{cli}' station --emulate='{EMULATE}' --max 30 >/dev/null; sleep 60"
    subprocess.run(["tmux", "kill-session", "-t", SESSION], stderr=subprocess.DEVNULL)
    subprocess.run(["tmux", "new-session", "-d", "-s", SESSION, "-x", str(COLUMNS), "-y",
                    str(ROWS), command], check=True)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.2)
            screen = subprocess.run(["tmux", "capture-pane", "-p", "-e", "-t", SESSION],
                                    capture_output=True, text=True, check=True).stdout
            lines = screen.split("\n")
            if wanted(lines):
                svg_path = out + ".svg"
                with open(svg_path, "w", encoding="utf-8") as f:
                    f.write(svg(lines))
                subprocess.run(["convert", svg_path, out], check=True)
                subprocess.run(["rm", "-f", svg_path], check=True)
                print(f"wrote {out}")
                return 0
        print("no screen with units sending, done and failed within 60 s", file=sys.stderr)
        return 1
    finally:
        subprocess.run(["tmux", "kill-session", "-t", SESSION], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
