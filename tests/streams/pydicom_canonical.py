#!/usr/bin/env python3
"""pydicom's reading of a Part 10 file as canonical text, for the file tests.

  pydicom_canonical.py FILE [--vr] [--meta]
      One line per data element of the data set (groups above 0002), sorted
      by tag, group lengths left out: "path VR hex".  The path is the tag in
      eight hexadecimal digits, items as "path[i]" lines whose elements have
      "path[i]." in front; a sequence without items is "path empty".  VR is
      "--" unless --vr is given and the file is in an explicit VR syntax.
      The value is hexadecimal: text values (split at backslashes) without
      trailing blanks and NULs, numbers and OW/OL/OF/OD in little endian, AT
      as group then element; without VRs every value is cut at backslashes
      and each piece loses its trailing blanks and NULs.  With --meta the file meta information
      (group 0002) instead, always with VRs.  Exit status 1 with a message
      when pydicom cannot read the file.
  pydicom_canonical.py --batch FILE...
      For each FILE: FILE.canon (the data set, VRs shown when the file is
      explicit VR) and FILE.meta; "unreadable: ..." when pydicom refuses it.

The same text is made from the library's object by canonicalDump()
(tests/streams/file_test_support.h).
"""
import struct
import sys
import warnings

import pydicom
from pydicom.dataelem import DataElement

SIZES = {"US": 2, "SS": 2, "OW": 2, "UL": 4, "SL": 4, "FL": 4, "OL": 4, "OF": 4,
         "FD": 8, "OD": 8, "AT": 2}
PACK = {"US": "H", "SS": "h", "UL": "I", "SL": "i", "FL": "f", "FD": "d"}
TEXT = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "PN", "SH", "TM", "UC", "UI"}
SINGLE_TEXT = {"LT", "ST", "UT", "UR"}


def dictionary_vr(tag):
    if (tag >> 16) & 1:
        return "UN"  # private: no private dictionary on either side
    try:
        vr = pydicom.datadict.dictionary_VR(tag)
    except KeyError:
        return "UN"
    return vr if len(vr) == 2 else None  # "US or SS": either reads the same bytes


def normalised(data, vr, little, tag):
    group, element = tag >> 16, tag & 0xFFFF
    if group & 1 and 0x10 <= element <= 0xFF:
        vr = "LO"  # a private creator
    if vr in TEXT:
        data = b"\\".join(v.rstrip(b" \0") for v in data.split(b"\\"))
    elif vr in SINGLE_TEXT:
        data = data.rstrip(b" \0")
    size = SIZES.get(vr)
    if size and not little:
        data = b"".join(data[i:i + size][::-1]
                        for i in range(0, len(data) - len(data) % size, size))
    return data


def converted_bytes(elem):
    """The value of an element pydicom has already converted (file meta)."""
    value = elem.value
    vr = elem.VR
    if value is None:
        return b""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if vr in PACK:
        values = value if isinstance(value, (list, tuple, pydicom.multival.MultiValue)) else [value]
        return b"".join(struct.pack("<" + PACK[vr], v) for v in values)
    if isinstance(value, (list, tuple, pydicom.multival.MultiValue)):
        return b"\\".join(str(v).encode("latin-1") for v in value)
    return str(value).encode("latin-1")


def walk(ds, little, explicit, prefix, out, with_vr, from_tag):
    for tag in sorted(ds.keys()):
        tag = int(tag)
        if tag < from_tag or tag & 0xFFFF == 0:
            continue
        raw = ds.get_item(tag)
        vr = getattr(raw, "VR", None)
        if not explicit or vr is None:
            vr = dictionary_vr(tag)
        elif vr == "UN" and not (tag >> 16) & 1 and dictionary_vr(tag) not in (None, "UN"):
            vr = dictionary_vr(tag)  # as pydicom gives the element: its known VR
        path = "%s%08X" % (prefix, tag)
        sequence = vr == "SQ"
        if not sequence and vr == "UN" and getattr(raw, "length", 0) == 0xFFFFFFFF \
                and tag != 0x7FE00010:
            sequence = True  # a UN value of undefined length holds items
        if sequence:
            items = ds[tag].value or []
            for i, item in enumerate(items):
                out.append("%s[%d]" % (path, i))
                walk(item, little, explicit, "%s[%d]." % (path, i), out, with_vr, 0)
            if not items:
                out.append("%s empty" % path)
            continue
        if isinstance(raw, DataElement):
            data = converted_bytes(raw)
            little_here = True
        else:
            data = raw.value if isinstance(raw.value, (bytes, bytearray)) else b""
            little_here = little
        data = normalised(bytes(data), vr, little_here, tag)
        if (tag >> 16) & 1 and 0x10 <= tag & 0xFFFF <= 0xFF:
            vr = "LO"  # a private creator, whatever VR the file gives it
        shown_vr = vr if with_vr and explicit and vr else "--"
        if shown_vr == "--":
            data = b"\\".join(v.rstrip(b" \0") for v in data.split(b"\\"))
        out.append("%s %s %s" % (path, shown_vr, data.hex()))


def canonical(path, with_vr, meta):
    ds = pydicom.dcmread(path, force=True)
    out = []
    if meta:
        walk(ds.file_meta, True, True, "", out, True, 0)
    else:
        walk(ds, ds.is_little_endian, not ds.is_implicit_VR, "", out, with_vr, 0x00030000)
    return "".join(line + "\n" for line in out)


def batch(paths):
    for path in paths:
        for suffix, meta in ((".canon", False), (".meta", True)):
            try:
                text = canonical(path, True, meta)
            except Exception as exc:
                text = "unreadable: %s\n" % exc
            with open(path + suffix, "w") as f:
                f.write(text)


def main():
    warnings.simplefilter("ignore")
    if sys.argv[1] == "--batch":
        batch(sys.argv[2:])
        return
    try:
        text = canonical(sys.argv[1], "--vr" in sys.argv, "--meta" in sys.argv)
    except Exception as exc:  # pydicom refuses the file
        print("unreadable: %s" % exc, file=sys.stderr)
        sys.exit(1)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
