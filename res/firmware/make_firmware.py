#!/usr/bin/env python3
"""Makes tarnix-firmware.bin, the stand-in firmware image the tool carries.

The device's real firmware is not ours to ship, so the build embeds this
stand-in instead. It has the shape of the real thing: a Cortex-M image linked
to run from address 0, 20,840 bytes long (651 whole 32-byte blocks and 8
bytes), starting with the vector table as little-endian words (the initial
stack pointer inside SRAM, odd Thumb handler addresses, the reserved words 0),
followed by Thumb code and constant data that holds a copy of the report
checksum table, and ending in 3 zero bytes. The content is deterministic: run
this script again and the same bytes come out.

    python3 res/firmware/make_firmware.py res/firmware/tarnix-firmware.bin
"""
import random
import struct
import sys

SIZE = 20840
SRAM_TOP = 0x20005000  # 20 KiB of SRAM from 0x20000000
IRQ_COUNT = 32
VECTOR_WORDS = 16 + IRQ_COUNT

# The report checksum table, as the device firmware keeps it to check reports.
# It is linear over XOR, so its entries at the powers of two make all others.
BASIS = [0x31, 0x62, 0xC4, 0x88, 0x21, 0x73, 0xE6, 0xCC]


def _entry(index):
    value = 0
    for bit in range(8):
        if index & (1 << bit):
            value ^= BASIS[bit]
    return value


CHECKSUM_TABLE = bytes(_entry(i) for i in range(256))
assert len(set(CHECKSUM_TABLE)) == 256 and CHECKSUM_TABLE[0x0F] == 0x1F and CHECKSUM_TABLE[0xFF] == 0x67

# Common Thumb instructions: push/pop, moves, loads/stores, adds, compares,
# branches, returns.
THUMB = [0xB5F0, 0xBDF0, 0xB510, 0xBD10, 0x4770, 0xBF00, 0x2000, 0x2101, 0x6800,
         0x6001, 0x1C40, 0x3001, 0x4288, 0xD1FA, 0xE7FE, 0x4619, 0x4610, 0x6840,
         0x7800, 0x7001, 0x0040, 0x0880, 0x4008, 0x4308, 0xF000, 0xF800]


def handler(rng, code_start, code_end):
    return (rng.randrange(code_start, code_end) & ~1) | 1


def main(out_path):
    rng = random.Random(0x7A41)
    code_start = VECTOR_WORDS * 4
    table_at = 0x3A00
    const_end = SIZE - 3
    words = [SRAM_TOP, handler(rng, code_start, 0x400)]
    for i in range(2, 16):
        reserved = i in (7, 8, 9, 10, 13)
        words.append(0 if reserved else handler(rng, code_start, table_at))
    for _ in range(IRQ_COUNT):
        words.append(handler(rng, code_start, table_at))
    image = bytearray(struct.pack("<%dI" % VECTOR_WORDS, *words))
    while len(image) < table_at:
        image += struct.pack("<H", rng.choice(THUMB))
    image += CHECKSUM_TABLE
    # Constant data: small lookup tables, strings and padding.
    text = b"TARNIX BOOT v1.1.0\x00block\x00crc\x00ok\x00fail\x00"
    while len(image) < const_end:
        pick = rng.randrange(3)
        if pick == 0:
            image += text
        elif pick == 1:
            image += struct.pack("<I", rng.randrange(0, 1 << 32))
        else:
            image += bytes([rng.randrange(256)]) * 4
    del image[const_end:]
    image += b"\x00\x00\x00"
    assert len(image) == SIZE and image[-3:] == b"\x00\x00\x00"
    with open(out_path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tarnix-firmware.bin")
