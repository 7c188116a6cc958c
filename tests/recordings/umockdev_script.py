#!/usr/bin/env python3
"""umockdev_script.py RECORDING SCRIPT IMAGE

Turns a recording (docs/recording.md) of one device into what umockdev-run
replays on a hidraw node: SCRIPT, the node's reads and writes in umockdev's
script format, and IMAGE, the image the recording's data reports carried
(the run must send it byte for byte). Each write is the report with its
report ID 0 in front (41 bytes), each read the 40-byte report, in the order
of their recorded times. Each read is given at once after the operation
before it (a delay of 0), not after its recorded delay: umockdev times a
read by the clock, and an answer timed near the tool's 100 ms wait would
come before or after it by the machine's speed; the order alone keeps a
late answer behind the resend it missed. A write the system failed never
reached the device and is left out; umockdev cannot replay a failed write
or a device that goes away."""
import json
import sys


def escaped(data):
    out = bytearray()
    for b in data:
        if b == 0x5E:
            out += b"^`"
        elif b < 32:
            out += bytes([0x5E, b + 64])
        else:
            out.append(b)
    return bytes(out)


def convert(path):
    """The recording at `path`: (script, image, header, result line)."""
    with open(path, encoding="utf-8") as f:
        lines = [json.loads(l) for l in f if l.strip()]
    headers = [l for l in lines if l.get("event") == "header"]
    results = [l for l in lines if l.get("event") == "result"]
    if len(headers) != 1 or len(results) != 1:
        raise ValueError("%s: one device with its result expected" % path)
    reports = sorted((l for l in lines if l.get("event") == "report"), key=lambda l: l["time_us"])
    image = bytearray(headers[0]["image_size"])
    script = bytearray()
    for r in reports:
        data = bytes.fromhex(r["bytes"])
        if r["dir"] == "out":
            if r.get("result") == "failed":
                continue
            if data[0] == 0x28:
                at = (data[1] << 8 | data[2]) * 32
                image[at:at + 32] = data[4:36][: max(0, len(image) - at)]
            op, data = b"w", b"\x00" + data
        else:
            op = b"r"
        script += op + b" 0 " + escaped(data) + b"\n"
    return bytes(script), bytes(image), headers[0], results[0]


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: umockdev_script.py RECORDING SCRIPT IMAGE")
    script, image, _, _ = convert(sys.argv[1])
    with open(sys.argv[2], "wb") as f:
        f.write(script)
    with open(sys.argv[3], "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
