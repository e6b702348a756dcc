#!/usr/bin/env python3
"""Writes a data set described in JSON (see rich_fixture.h) with pydicom's
write_dataset in implicit VR little endian (100), explicit VR little endian
(101) and explicit VR big endian (102), with sequences and items of defined
length and, as <syntax>_undefined.bin, of undefined length.  In implicit VR
a private sequence has an undefined length in either form: a reader can
tell it from other values by that alone.

usage: pydicom_write.py description.json output-folder
"""
import json
import struct
import sys

from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.sequence import Sequence

UNPACK = {"US": "H", "SS": "h", "UL": "L", "SL": "l", "FL": "f", "FD": "d", "AT": "L"}
SWAP = {"OW": 2, "OL": 4, "OF": 4, "OD": 8}


def element(entry, little, undefined, implicit):
    tag = int(entry["tag"], 16)
    vr = entry["vr"]
    if entry.get("group_length"):
        return DataElement(tag, "UL", 0)
    if vr == "SQ":
        items = []
        for item in entry["items"]:
            ds = dataset(item, little, undefined, implicit)
            ds.is_undefined_length_sequence_item = undefined
            items.append(ds)
        elem = DataElement(tag, "SQ", Sequence(items))
        elem.is_undefined_length = undefined or (implicit and (tag >> 16) % 2 == 1)
        return elem
    if "texts" in entry:
        values = ["" if v is None else v for v in entry["texts"]]
        return DataElement(tag, vr, values if len(values) > 1 else values[0])
    raw = bytes.fromhex(entry["hex"])
    if vr in UNPACK:
        size = struct.calcsize("<" + UNPACK[vr])
        values = list(struct.unpack("<%d%s" % (len(raw) // size, UNPACK[vr]), raw))
        return DataElement(tag, vr, values if len(values) > 1 else values[0])
    if vr in SWAP and not little:
        n = SWAP[vr]
        raw = b"".join(raw[i:i + n][::-1] for i in range(0, len(raw), n))
    return DataElement(tag, vr, raw)


def dataset(entries, little, undefined, implicit):
    ds = Dataset()
    for entry in entries:
        ds.add(element(entry, little, undefined, implicit))
    return ds


def encode(ds, little, implicit):
    out = DicomBytesIO()
    out.is_little_endian = little
    out.is_implicit_VR = implicit
    write_dataset(out, ds)
    return out.getvalue()


def fill_group_lengths(ds, entries, little, implicit):
    """pydicom writes group lengths as given: compute them as the bytes of
    the rest of the group in this syntax."""
    for entry in entries:
        if not entry.get("group_length"):
            continue
        tag = int(entry["tag"], 16)
        group = tag >> 16
        rest = Dataset()
        for elem in ds:
            if elem.tag.group == group and elem.tag.element != 0:
                rest.add(elem)
        ds[tag].value = len(encode(rest, little, implicit))


def main():
    description = json.load(open(sys.argv[1]))
    folder = sys.argv[2]
    for syntax, little, implicit in ((100, True, True), (101, True, False), (102, False, False)):
        for undefined in (False, True):
            ds = dataset(description, little, undefined, implicit)
            fill_group_lengths(ds, description, little, implicit)
            name = "%s/%d%s.bin" % (folder, syntax, "_undefined" if undefined else "")
            with open(name, "wb") as f:
                f.write(encode(ds, little, implicit))


if __name__ == "__main__":
    main()
