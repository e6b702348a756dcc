#!/usr/bin/env python3
"""Writes the hand-made seeds of the DICOMDIR reader fuzz target: small
explicit VR little endian DICOMDIRs whose record links form a self link, a
cycle, a lower link to an ancestor, links past the file and a deep chain.
Each seed starts with the target's control byte.  Run from this folder."""
import struct


def element(group, elem, vr, value):
    return struct.pack("<HH2sH", group, elem, vr, len(value)) + value


def dicomdir(records, root_first, root_last):
    """records: (type, next, lower) with record indexes or ("raw", n)."""
    meta = (struct.pack("<HH2sHI", 2, 1, b"OB", 0, 2) + b"\0\1"
            + element(2, 2, b"UI", b"1.2.840.10008.1.3.10\0")
            + element(2, 3, b"UI", b"1.2.3.4\0")
            + element(2, 0x10, b"UI", b"1.2.840.10008.1.2.1\0"))
    head = b"\0" * 128 + b"DICM" + element(2, 0, b"UL", struct.pack("<I", len(meta))) + meta
    bodies = []
    for kind, _, _ in records:
        kind = kind.encode()
        if len(kind) % 2:
            kind += b" "
        bodies.append(element(4, 0x1400, b"UL", b"\0" * 4) + element(4, 0x1410, b"US", b"\xff\xff")
                      + element(4, 0x1420, b"UL", b"\0" * 4) + element(4, 0x1430, b"CS", kind))
    root = len(head)
    seq_start = root + 12 + 12 + 10 + 12
    offsets = []
    at = seq_start
    for body in bodies:
        offsets.append(at)
        at += 8 + len(body)

    def link(value):
        if value is None:
            return 0
        if isinstance(value, tuple):
            return value[1]
        return offsets[value]

    out = bytearray(head)
    out += element(4, 0x1200, b"UL", struct.pack("<I", link(root_first)))
    out += element(4, 0x1202, b"UL", struct.pack("<I", link(root_last)))
    out += element(4, 0x1212, b"US", b"\0\0")
    out += struct.pack("<HH2sHI", 4, 0x1220, b"SQ", 0, 0xFFFFFFFF)
    for (kind, nxt, lower), body in zip(records, bodies):
        body = bytearray(body)
        body[8:12] = struct.pack("<I", link(nxt))
        body[30:34] = struct.pack("<I", link(lower))
        out += struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body
    out += struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return bytes(out)


SEEDS = {
    "self_link": dicomdir([("PATIENT", 0, None)], 0, 0),
    "cycle": dicomdir([("PATIENT", 1, None), ("PATIENT", 0, None)], 0, 1),
    "lower_to_ancestor": dicomdir([("PATIENT", None, 1), ("STUDY", None, 0)], 0, 0),
    "past_the_end": dicomdir([("PATIENT", ("raw", 0x7FFFFFF0), ("raw", 1000))], 0, 0),
    "root_past_the_end": dicomdir([("PATIENT", None, None)], ("raw", 0x10000), ("raw", 0x10000)),
    "chain": dicomdir([("PRIVATE", None, i + 1 if i < 63 else None) for i in range(64)], 0, 0),
}

for name, data in SEEDS.items():
    for control in (0x06, 0x3E):
        with open(f"corpus/dicomdir_reader/hand_{name}_{control:02x}", "wb") as f:
            f.write(bytes([control]) + data)
