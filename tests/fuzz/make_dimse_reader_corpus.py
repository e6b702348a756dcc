#!/usr/bin/python3
"""Writes the seed corpus of fuzz_dimse_reader: a mode byte, then the PDUs
a peer sends on an established association (implicit VR little endian
command sets, data sets on contexts 1, 3 and 5)."""
import os
import struct
import sys
import zlib


def element(tag, value):
    return struct.pack("<HHI", tag >> 16, tag & 0xFFFF, len(value)) + value


def text(s, pad=b"\0"):
    b = s.encode()
    return b + pad if len(b) % 2 else b


def command(elements):
    body = b"".join(elements)
    return element(0x00000000, struct.pack("<I", len(body))) + body


def pdata(pdvs):
    body = b"".join(struct.pack(">IBB", len(d) + 2, c, h) + d for c, h, d in pdvs)
    return struct.pack(">BBI", 4, 0, len(body)) + body


CT = "1.2.840.10008.5.1.4.1.1.2"
MR = "1.2.840.10008.5.1.4.1.1.4"


def store(uid, mid, dataset_type=0):
    return command([element(0x00000002, text(uid)), element(0x00000100, struct.pack("<H", 1)),
                    element(0x00000110, struct.pack("<H", mid)), element(0x00000700, b"\0\0"),
                    element(0x00000800, struct.pack("<H", dataset_type)),
                    element(0x00001000, text("1.2.3.4.5"))])


implicit = (element(0x00100010, text("DOE^JOHN", b" ")) + element(0x00280010, b"\2\0") +
            element(0x00280011, b"\2\0") + element(0x7FE00010, b"\1\0\2\0\3\0\4\0"))
explicit = (b"\x10\x00\x10\x00PN\x08\x00DOE^JOHN" + b"\x28\x00\x10\x00US\x02\x00\x02\x00" +
            b"\xe0\x7f\x10\x00OW\x00\x00\x08\x00\x00\x00\1\0\2\0\3\0\4\0")
deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
deflated = deflater.compress(explicit) + deflater.flush()
echo = command([element(0x00000002, text("1.2.840.10008.1.1")),
                element(0x00000100, struct.pack("<H", 0x30)),
                element(0x00000110, struct.pack("<H", 7)),
                element(0x00000800, struct.pack("<H", 0x0101))])
cmd = store(CT, 1)
seeds = {
    "store_implicit": b"\0" + pdata([(1, 3, cmd), (1, 2, implicit)]),
    "store_in_parts": b"\1" + pdata([(1, 1, cmd[:20]), (1, 3, cmd[20:])]) +
    b"".join(pdata([(1, 0 if i + 6 < len(implicit) else 2, implicit[i:i + 6])])
             for i in range(0, len(implicit), 6)),
    "store_explicit": b"\2" + pdata([(3, 3, cmd), (3, 2, explicit)]),
    "store_deflated": b"\0" + pdata([(5, 3, store(MR, 2)), (5, 2, deflated)]),
    "echo_then_release": b"\0" + pdata([(7, 3, echo)]) + bytes.fromhex("05000000000400000000"),
    "two_stores": b"\0" + pdata([(1, 3, cmd), (1, 2, implicit)]) * 2,
    "abort": b"\0" + bytes.fromhex("07000000000400000000"),
}
folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                            "corpus", "dimse_reader")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
