#!/usr/bin/env python3
"""Writes the seed corpus of the stream decoder's fuzz target
(tests/fuzz/corpus/stream_decoder/) with pydicom and zlib.

Each seed is one control byte and a stream.  The control byte, as
fuzz_stream_decoder.cpp reads it: syntax index in (byte & 7) % 6 (implicit VR
little endian, explicit VR little endian, explicit VR big endian, implicit VR
big endian, deflated, JPEG baseline), 0x40 for one block, 0x80 for a Part 10
file (preamble, prefix, meta information).

Run by hand from the repository root: /usr/bin/python3 tools/gen_stream_fuzz_corpus.py
"""
import os
import zlib

from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.sequence import Sequence

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz", "corpus", "stream_decoder")
WHOLE = 0x40
FILE = 0x80


def small_dataset(undefined):
    ds = Dataset()
    ds.add(DataElement(0x00080005, "CS", "ISO_IR 100"))
    ds.add(DataElement(0x00080008, "CS", ["ORIGINAL", "", "AXIAL"]))
    ds.add(DataElement(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2"))
    item = Dataset()
    item.add(DataElement(0x00081150, "UI", "1.2.3"))
    inner = Dataset()
    inner.add(DataElement(0x00100010, "PN", "Inner^Name"))
    nested = DataElement(0x0008114A, "SQ", Sequence([inner]))
    nested.is_undefined_length = undefined
    item.add(nested)
    sequence = DataElement(0x00081115, "SQ", Sequence([item, Dataset()]))
    sequence.is_undefined_length = undefined
    for entry in (item, inner):
        entry.is_undefined_length_sequence_item = undefined
    ds.add(sequence)
    ds.add(DataElement(0x00090010, "LO", "ACME"))
    ds.add(DataElement(0x00091001, "US", [1, 2]))
    ds.add(DataElement(0x00100010, "PN", "Doe^John"))
    ds.add(DataElement(0x00101030, "DS", ["70.5", "-2"]))
    ds.add(DataElement(0x00189087, "FD", 1000.5))
    ds.add(DataElement(0x00280009, "AT", [0x00181063]))
    ds.add(DataElement(0x00280010, "US", 2))
    ds.add(DataElement(0x0040A160, "UT", "free text"))
    ds.add(DataElement(0x7FE00010, "OW", bytes(range(8))))
    return ds


def encode(ds, little, implicit):
    out = DicomBytesIO()
    out.is_little_endian = little
    out.is_implicit_VR = implicit
    write_dataset(out, ds)
    return out.getvalue()


def raw_deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    out = compressor.compress(data) + compressor.flush()
    return out + (b"\0" if len(out) % 2 else b"")


def element(tag, vr, value):
    head = tag.to_bytes(4, "little")
    head = head[2:4] + head[0:2]
    if vr in (b"OB", b"OW", b"UN", b"SQ", b"UT"):
        return head + vr + b"\0\0" + len(value).to_bytes(4, "little") + value
    return head + vr + len(value).to_bytes(2, "little") + value


def tag_bytes(tag, length):
    head = tag.to_bytes(4, "little")
    return head[2:4] + head[0:2] + length.to_bytes(4, "little")


def part10(dataset_bytes, uid):
    uid = uid.encode() + (b"\0" if len(uid) % 2 else b"")
    meta = element(0x00020001, b"OB", b"\0\1") + element(0x00020010, b"UI", uid)
    return (b"\0" * 128 + b"DICM" + element(0x00020000, b"UL", len(meta).to_bytes(4, "little")) +
            meta + dataset_bytes)


def seeds():
    for undefined in (False, True):
        ds = small_dataset(undefined)
        form = "undefined" if undefined else "defined"
        little_implicit = encode(ds, True, True)
        little_explicit = encode(ds, True, False)
        yield "implicit_little_%s" % form, 0 | WHOLE, little_implicit
        yield "explicit_little_%s" % form, 1 | WHOLE, little_explicit
        yield "explicit_big_%s" % form, 2 | WHOLE, encode(ds, False, False)
        yield "implicit_big_%s" % form, 3 | WHOLE, encode(ds, False, True)
        yield "deflated_%s" % form, 4 | WHOLE, raw_deflate(little_explicit)
        yield "explicit_little_%s_small_blocks" % form, 1, little_explicit
    # Encapsulated pixel data: an empty offset table, two fragments.
    fragments = (tag_bytes(0xFFFEE000, 0) + tag_bytes(0xFFFEE000, 4) + b"\xff\xd8\xff\xd9" +
                 tag_bytes(0xFFFEE000, 2) + b"ab" + tag_bytes(0xFFFEE0DD, 0))
    pixel = element(0x00280010, b"US", b"\2\0") + (
        tag_bytes(0x7FE00010, 0)[:4] + b"OB\0\0" + b"\xff\xff\xff\xff" + fragments)
    yield "encapsulated_pixel_data", 5 | WHOLE, pixel
    # A UN value of undefined length holding implicit VR items.
    items = (tag_bytes(0xFFFEE000, 0xFFFFFFFF) + tag_bytes(0x00100010, 2) + b"AB" +
             tag_bytes(0xFFFEE00D, 0) + tag_bytes(0xFFFEE0DD, 0))
    un = tag_bytes(0x00111010, 0)[:4] + b"UN\0\0" + b"\xff\xff\xff\xff" + items
    yield "un_undefined_sequence", 1 | WHOLE, element(0x00110010, b"LO", b"ACME") + un
    # Part 10 files: explicit VR little endian, big endian, deflated.
    ds = small_dataset(False)
    yield "file_explicit_little", 1 | FILE | WHOLE, part10(encode(ds, True, False),
                                                           "1.2.840.10008.1.2.1")
    yield "file_big_endian", 1 | FILE | WHOLE, part10(encode(ds, False, False),
                                                      "1.2.840.10008.1.2.2")
    yield "file_deflated", 1 | FILE | WHOLE, part10(raw_deflate(encode(ds, True, False)),
                                                    "1.2.840.10008.1.2.1.99")
    yield "file_implicit_meta", 1 | FILE | WHOLE, (b"\0" * 128 + b"DICM" +
                                                   tag_bytes(0x00020010, 18) +
                                                   b"1.2.840.10008.1.2\0" +
                                                   encode(ds, True, True))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, control, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes([control]) + data)


if __name__ == "__main__":
    main()
