#!/usr/bin/env python3
"""umockdev_script.py RECORDING SCRIPT IMAGE

Turns a recording (docs/recording.md) of one device into what umockdev
replays on a hidraw node. exchanges() gives the device's side of it: each
request as the program writes it (the report with its report ID 0 in front,
41 bytes) with the 40-byte reports that came after it until the next
request, in the order of their recorded times, and the image the
recording's data reports carried (the run must send it byte for byte). A
write the system failed never reached the device and is left out; a failed
write or a device that goes away cannot be replayed on a node.

As a command it writes SCRIPT, the same in umockdev-run's script format, and
IMAGE. Each read there comes at once after the operation before it (a delay
of 0): umockdev times a read by the clock, and an answer timed near the
tool's 100 ms wait would come before or after it by the machine's speed. A
script still fails a run that sends a request again because an answer came
late on a loaded machine; the test (umockdev_replay.py) answers such a
request itself."""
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


def exchanges(path):
    """The recording at `path`: (prologue, requests, image, header, result
    line), `prologue` the reports that came before the first request and
    `requests` a list of (41 bytes written, [40-byte reports after it])."""
    with open(path, encoding="utf-8") as f:
        lines = [json.loads(l) for l in f if l.strip()]
    headers = [l for l in lines if l.get("event") == "header"]
    results = [l for l in lines if l.get("event") == "result"]
    if len(headers) != 1 or len(results) != 1:
        raise ValueError("%s: one device with its result expected" % path)
    reports = sorted((l for l in lines if l.get("event") == "report"), key=lambda l: l["time_us"])
    image = bytearray(headers[0]["image_size"])
    prologue = []
    requests = []
    for r in reports:
        data = bytes.fromhex(r["bytes"])
        if r["dir"] == "out":
            if r.get("result") == "failed":
                continue
            if data[0] == 0x28:
                at = (data[1] << 8 | data[2]) * 32
                image[at:at + 32] = data[4:36][: max(0, len(image) - at)]
            requests.append((b"\x00" + data, []))
        else:
            (requests[-1][1] if requests else prologue).append(data)
    return prologue, requests, bytes(image), headers[0], results[0]


def convert(path):
    """The recording at `path`: (script, image, header, result line)."""
    prologue, requests, image, header, result = exchanges(path)
    script = bytearray()
    for answer in prologue:
        script += b"r 0 " + escaped(answer) + b"\n"
    for request, answers in requests:
        script += b"w 0 " + escaped(request) + b"\n"
        for answer in answers:
            script += b"r 0 " + escaped(answer) + b"\n"
    return bytes(script), image, header, result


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
