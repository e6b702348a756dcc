#!/usr/bin/python3
"""Reads a binary dictionary file (qvbase3.dct) on its own, from the file
layout alone, and checks that it holds exactly the elements of the text
dictionary it was compiled from, in the same order.

    read_dictionary_file.py <qvbase3.dct> <dictionary text>

Layout: big-endian throughout.  A record is a 4-byte tag, a 2-byte VR index,
a VM-low byte, a VM-high byte and the name with a NUL after it; the first
record is the signature (tag F006F006).  A record of an odd group is followed
by a 513-byte block holding the private creator code, padded with NULs.
"""
import struct
import sys

VR_CODES = ("AE AS CS DA DS DT IS LO LT PN SH ST TM UC UR UT UI SS US AT SL UL FL FD UN OB OW "
            "OL OD OF SQ").split()
SIGNATURE = 0xF006F006
CREATOR_BLOCK = 513


def read_binary(path):
    data = open(path, "rb").read()
    tag, vr, low, high = struct.unpack_from(">IHBB", data, 0)
    if (tag, vr, low, high) != (SIGNATURE, 0, 0, 0) or data[8] != 0:
        raise SystemExit(f"{path}: no signature record")
    pos = 9
    elements = []
    while pos < len(data):
        tag, vr, low, high = struct.unpack_from(">IHBB", data, pos)
        end = data.index(b"\0", pos + 8)
        name = data[pos + 8:end].decode("ascii")
        pos = end + 1
        creator = None
        if (tag >> 16) & 1:
            block = data[pos:pos + CREATOR_BLOCK]
            if len(block) != CREATOR_BLOCK:
                raise SystemExit(f"{path}: creator block cut short at byte {pos}")
            creator = block.split(b"\0")[0].decode("ascii")
            if block[len(creator):] != bytes(CREATOR_BLOCK - len(creator)):
                raise SystemExit(f"{path}: creator block not NUL-padded at byte {pos}")
            pos += CREATOR_BLOCK
        elements.append((tag, vr, low, high, name, creator))
    return elements


def vm_range(text):
    if text[0] in "Nn":
        return 1, 255
    first, _, rest = text.partition("-")
    low = int(first) & 0xFF
    if not rest:
        return low, low
    if "n" in rest or "N" in rest:
        return low, 255
    return low, int(rest) & 0xFF


def read_text(path):
    elements = []
    for line in open(path, encoding="ascii"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        fields = line.split(",")
        group = int(fields[1], 16)
        if group & 1:
            name, _, creator, element, vr, vm = fields
            tag = group << 16 | int(element, 16)
        else:
            name, _, element, vr, vm = fields
            creator = None
            tag = group << 16 | int(element, 16)
        vr_index = VR_CODES.index(vr) if vr in VR_CODES else 24
        elements.append((tag, vr_index) + vm_range(vm) + (name[:99], creator))
    return elements


def main():
    binary = read_binary(sys.argv[1])
    text = read_text(sys.argv[2])
    for number, (got, want) in enumerate(zip(binary, text), 1):
        if got != want:
            raise SystemExit(f"element {number}: file has {got}, text has {want}")
    if len(binary) != len(text):
        raise SystemExit(f"file has {len(binary)} elements, text has {len(text)}")
    print(f"{len(binary)} elements agree")


if __name__ == "__main__":
    main()
