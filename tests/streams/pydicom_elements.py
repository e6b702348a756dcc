#!/usr/bin/env python3
"""pydicom's reading of DICOM files element by element, for the value
interoperability test (tests/streams/value_interop_test.cpp).

  pydicom_elements.py read LIST
      For each path of the file LIST (one a line): PATH.pyd, pydicom's
      reading of the file as canonical lines, or "unreadable: ..." when
      pydicom refuses it.  The first line is "# syntax UID PART10" (PART10
      is 1 for a file with preamble and prefix, 0 for a bare data set).
  pydicom_elements.py compare LIST
      Each line of LIST is "SOURCE<TAB>WRITTEN": the data sets (groups above
      0002, group lengths left out) of the two files must read the same.
      Prints one line per difference, "WRITTEN PATH what"; nothing when they
      agree.

A canonical line is "PATH VR VM VALUE":
  PATH  the tag in eight hexadecimal digits; an element of an item has
        "SEQUENCE[i]." in front;
  VR    the VR pydicom gives the element, ambiguous ones resolved;
  VM    pydicom's value multiplicity (a sequence: its number of items,
        whose elements follow on lines of their own);
  VALUE the value bytes: text split at backslashes, each value without
        trailing blanks and NULs; numbers and OW/OL/OD/OF/SV/UV/OV in little
        endian; encapsulated pixel data as its items without the sequence
        delimiter.  Up to 32 bytes in hexadecimal, longer values as
        "#CRCADLER:LENGTH" (CRC-32 and Adler-32 of the bytes, 8 hexadecimal
        digits each).
The C++ side makes the same lines from the library's getters.
"""
import multiprocessing
import struct
import sys
import warnings
import zlib

import pydicom
from pydicom.dataelem import DataElement, RawDataElement
from pydicom.sequence import Sequence

TEXT = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "PN", "SH", "TM", "UC", "UI"}
SINGLE_TEXT = {"LT", "ST", "UT", "UR"}
SIZES = {"US": 2, "SS": 2, "OW": 2, "UL": 4, "SL": 4, "FL": 4, "OL": 4, "OF": 4,
         "FD": 8, "OD": 8, "SV": 8, "UV": 8, "OV": 8, "AT": 2}
PACK = {"US": "H", "SS": "h", "UL": "I", "SL": "i", "FL": "f", "FD": "d", "SV": "q", "UV": "Q",
        "AT": "I"}
IMPLICIT_LE = "1.2.840.10008.1.2"
EXPLICIT_LE = "1.2.840.10008.1.2.1"
EXPLICIT_BE = "1.2.840.10008.1.2.2"


def shown(data):
    if len(data) <= 32:
        return data.hex()
    return "#%08x%08x:%d" % (zlib.crc32(data), zlib.adler32(data), len(data))


def normalised(data, vr, little):
    """Value bytes in the canonical form: see the module text."""
    if vr in TEXT:
        return b"\\".join(v.rstrip(b" \0") for v in data.split(b"\\"))
    if vr in SINGLE_TEXT:
        return data.rstrip(b" \0")
    size = SIZES.get(vr)
    if size and not little:
        data = b"".join(data[i:i + size][::-1] for i in range(0, len(data) - len(data) % size, size))
    if vr == "AT":
        return data  # group then element, each little endian
    return data


def converted_bytes(elem):
    """The little-endian bytes of an element pydicom has converted already."""
    value, vr = elem.value, elem.VR
    if value is None:
        return b""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    values = value if isinstance(value, (list, tuple, pydicom.multival.MultiValue)) else [value]
    if vr in PACK:
        if vr == "AT":
            return b"".join(struct.pack("<HH", int(v) >> 16, int(v) & 0xFFFF) for v in values)
        return b"".join(struct.pack("<" + PACK[vr], v) for v in values)
    return b"\\".join(str(v).encode("latin-1") for v in values)


class Element:
    """One element: path, VR, VM, raw bytes (little endian when `little`)."""

    def __init__(self, path, vr, vm, data, little, items=None):
        self.path, self.vr, self.vm, self.data, self.little = path, vr, vm, data, little
        self.items = items  # number of items of a sequence, else None

    def value(self, vr=None):
        return normalised(self.data, vr or self.vr, self.little)

    def line(self):
        if self.items is not None:
            return "%s SQ %d" % (self.path, self.items)
        return "%s %s %d %s" % (self.path, self.vr, self.vm, shown(self.value()))


def walk(ds, little, prefix, out, from_tag=0, skip_group_lengths=False):
    for tag in sorted(ds.keys()):
        tag = int(tag)
        if tag < from_tag or (skip_group_lengths and tag & 0xFFFF == 0):
            continue
        raw = ds.get_item(tag)
        path = "%s%08X" % (prefix, tag)
        try:
            elem = ds[tag]  # converts, and resolves an ambiguous VR
            vr, vm = str(getattr(elem.VR, "value", elem.VR)), elem.VM
        except Exception:  # a value pydicom cannot convert: its raw form
            elem, vr, vm = None, str(getattr(raw, "VR", None) or "UN"), 1
        if elem is not None and (vr == "SQ" or isinstance(elem.value, Sequence)):
            items = elem.value or []
            out.append(Element(path, "SQ", len(items), b"", True, len(items)))
            for i, item in enumerate(items):
                walk(item, little, "%s[%d]." % (path, i), out, 0, skip_group_lengths)
            continue
        if isinstance(raw, RawDataElement):
            data = raw.value if isinstance(raw.value, (bytes, bytearray)) else b""
            here = little
        else:
            data = converted_bytes(raw)
            here = True
        out.append(Element(path, vr, vm, bytes(data), here))


def syntax_of(ds):
    uid = str(getattr(ds, "file_meta", {}).get("TransferSyntaxUID", "") or "")
    if not uid or uid in (IMPLICIT_LE, EXPLICIT_LE, EXPLICIT_BE):
        uid = IMPLICIT_LE if ds.is_implicit_VR else (EXPLICIT_LE if ds.is_little_endian
                                                      else EXPLICIT_BE)
    return uid


def read_elements(path, data_set_only):
    ds = pydicom.dcmread(path, force=True)
    out = []
    if not data_set_only and getattr(ds, "file_meta", None) is not None:
        walk(ds.file_meta, True, "", out)
    walk(ds, ds.is_little_endian, "", out, 0x00030000 if data_set_only else 0,
         skip_group_lengths=data_set_only)
    return ds, out


def read_one(path):
    """Writes PATH.pyd: pydicom's reading of the file."""
    warnings.simplefilter("ignore")
    try:
        with open(path, "rb") as f:
            part10 = f.read(132)[128:132] == b"DICM"
        ds, elements = read_elements(path, False)
        text = "# syntax %s %d\n" % (syntax_of(ds), 1 if part10 else 0)
        text += "".join(e.line() + "\n" for e in elements)
    except Exception as exc:
        text = "unreadable: %s\n" % str(exc).replace("\n", " ")
    with open(path + ".pyd", "w") as f:
        f.write(text)


def compare_one(pair):
    """The differences between the data sets of a source and a file written
    from it, as lines."""
    warnings.simplefilter("ignore")
    source, written = pair
    try:
        source_ds, theirs = read_elements(source, True)
        written_ds, ours = read_elements(written, True)
    except Exception as exc:
        return ["%s - unreadable: %s" % (written, str(exc).replace("\n", " "))]
    out = []
    by_path = {e.path: e for e in ours}
    for a in theirs:
        b = by_path.pop(a.path, None)
        if b is None:
            out.append("%s %s missing" % (written, a.path))
            continue
        if a.items != b.items:
            out.append("%s %s items %s, written %s" % (written, a.path, a.items, b.items))
            continue
        if a.items is not None:
            continue
        # Without VRs in the stream (implicit VR) pydicom takes them from its
        # dictionaries, or UN: the values are then compared by the VR the
        # explicit side gives, or the known one.
        if a.vr != b.vr and (source_ds.is_implicit_VR or written_ds.is_implicit_VR):
            if "UN" in (a.vr, b.vr):
                known = b.vr if a.vr == "UN" else a.vr
            else:
                known = b.vr if source_ds.is_implicit_VR else a.vr
            if a.value(known) != b.value(known):
                out.append("%s %s value %s, written %s" % (written, a.path, shown(a.value(known)),
                                                          shown(b.value(known))))
            continue
        if a.vr != b.vr:
            out.append("%s %s VR %s, written %s" % (written, a.path, a.vr, b.vr))
        if a.vm != b.vm:
            out.append("%s %s VM %d, written %d" % (written, a.path, a.vm, b.vm))
        if a.value() != b.value():
            out.append("%s %s value %s, written %s" % (written, a.path, shown(a.value()),
                                                      shown(b.value())))
    for path in sorted(by_path):
        out.append("%s %s added" % (written, path))
    return out


def main():
    warnings.simplefilter("ignore")
    with open(sys.argv[2]) as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    # Two processes: the machines that run the tests have two cores at least.
    with multiprocessing.Pool(2) as pool:
        if sys.argv[1] == "read":
            pool.map(read_one, lines, chunksize=4)
        else:
            for found in pool.map(compare_one, [line.split("\t") for line in lines], chunksize=4):
                for line in found:
                    print(line)


if __name__ == "__main__":
    main()
