#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_rle_decoder: valid RLE frames of each
layout (literal and replicate runs, padding) and a few broken ones."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "rle_decoder")
os.makedirs(out, exist_ok=True)


def literal_segment(plane):
    body = bytearray()
    for at in range(0, len(plane), 128):
        chunk = plane[at:at + 128]
        body += bytes([len(chunk) - 1]) + chunk
    if len(body) % 2:
        body += b"\0"
    return bytes(body)


def frame(rows, columns, samples, width, planar, replicate):
    plane = rows * columns
    segments = []
    for k in range(samples * width):
        data = bytes((k * 37 + i * 5 + (i // 7)) & 0xFF for i in range(plane))
        if replicate:
            data = bytes([k * 9]) * plane
            seg = bytearray()
            left = plane
            while left > 0:
                n = min(left, 128)
                if n == 1:
                    seg += bytes([0, k * 9])
                else:
                    seg += bytes([257 - n, k * 9])
                left -= n
            if len(seg) % 2:
                seg += b"\0"
            segments.append(bytes(seg))
        else:
            segments.append(literal_segment(data))
    header = [len(segments)]
    at = 64
    for seg in segments:
        header.append(at)
        at += len(seg)
    header += [0] * (16 - len(header))
    return struct.pack("<16I", *header) + b"".join(segments)


def layout(rows, columns, samples, width, planar, piece):
    flags = (1 if samples == 3 else 0) | (2 if width == 2 else 0) | (4 if planar else 0) | ((piece - 1) << 3)
    return bytes([rows - 1, columns - 1, flags])


seeds = {
    "mono8_literal": layout(8, 8, 1, 1, 0, 7) + frame(8, 8, 1, 1, 0, False),
    "mono8_replicate": layout(8, 8, 1, 1, 0, 32) + frame(8, 8, 1, 1, 0, True),
    "mono16": layout(5, 9, 1, 2, 0, 3) + frame(5, 9, 1, 2, 0, False),
    "rgb8": layout(4, 6, 3, 1, 0, 1) + frame(4, 6, 3, 1, 0, False),
    "rgb8_planar": layout(4, 6, 3, 1, 1, 16) + frame(4, 6, 3, 1, 1, True),
    "rgb16": layout(3, 3, 3, 2, 0, 5) + frame(3, 3, 3, 2, 0, False),
    "bad_count": layout(2, 2, 1, 1, 0, 4) + struct.pack("<16I", 16, 64, *([0] * 14)) + b"\xfd\x07",
    "bad_offsets": layout(2, 2, 1, 2, 0, 4) + struct.pack("<16I", 2, 64, 10, *([0] * 13)) + b"\xfd\x07\xfd\x07",
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
