"""Values that must survive DICOM JSON exactly, judged by pydicom.

  pydicom_values.py make OUT            writes a file of awkward values:
                                        FL and FD infinities, NaN, -0.0 and
                                        extremes, SV and UV at their limits,
                                        OV, and text with CR, LF and TAB
                                        under ISO_IR 13
  pydicom_values.py tojson FILE OUT     pydicom's to_json of FILE
  pydicom_values.py compare FILE JSON   reads JSON with from_json and
                                        compares it with FILE bit for bit
                                        (floats by their bytes, integers
                                        exactly, binary values with an odd
                                        length padded to even); prints the
                                        differences, exit status 1 when any
  pydicom_values.py value FILE TAG      prints repr() of a value of FILE

The file meta group and group lengths are not compared."""
import struct
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.multival import MultiValue
from pydicom.uid import ExplicitVRLittleEndian

INF = float("inf")
NAN = float("nan")


def make(path):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    ds.SpecificCharacterSet = "ISO_IR 13"
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = "1.2.3.4"
    ds.add_new(0x00080108, "LT", "AB\r\nC\tD")
    ds.add_new(0x00204000, "LT", "line 1\r\nline 2\tend")
    ds.add_new(0x00189087, "FD", [INF, -INF, NAN, -0.0, 0.1, 1.7976931348623157e308,
                                  5e-324, -2.5])
    ds.add_new(0x00720076, "FL", [INF, -INF, NAN, -0.0, 3.4028234663852886e38,
                                  1.401298464324817e-45, 0.1])
    ds.add_new(0x00720082, "SV", [-9223372036854775808, 9223372036854775807, -1, 0,
                                  9007199254740993])
    ds.add_new(0x00720083, "UV", [18446744073709551615, 0, 9007199254740993])
    ds.add_new(0x00720081, "OV", bytes(range(16)))
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


def normal(value, vr):
    if value is None:
        return None
    if isinstance(value, (list, tuple, MultiValue)):
        items = [normal(v, vr) for v in value]
        return items[0] if len(items) == 1 else items
    if vr in ("FD", "FL"):
        return struct.pack("<d" if vr == "FD" else "<f", float(value)).hex()
    if vr in ("SV", "UV", "SS", "US", "SL", "UL", "IS"):
        return int(value)
    if isinstance(value, bytes):
        return value + b"\0" if len(value) % 2 else value
    if isinstance(value, str):
        return value.rstrip(" \0")
    return str(value)


def as_little_endian(dataset):
    """Binary values as JSON holds them: OW, OF, OL, OD and OV of a
    big-endian data set (which pydicom gives in the file's byte order) made
    little endian."""
    sizes = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}
    for element in dataset:
        if element.VR == "SQ":
            for item in element.value:
                item.is_little_endian = dataset.is_little_endian
                as_little_endian(item)
            continue
        size = sizes.get(element.VR)
        if size and dataset.is_little_endian is False and isinstance(element.value, bytes):
            value = element.value
            element.value = b"".join(value[i:i + size][::-1] for i in range(0, len(value), size))
    return dataset


def compare(ours, theirs, where, problems):
    for tag in sorted(set(e.tag for e in ours) | set(e.tag for e in theirs)):
        if tag.group == 0x0002 or tag.element == 0x0000:
            continue
        a, b = ours.get(tag), theirs.get(tag)
        name = "%s(%04X,%04X)" % (where, tag.group, tag.element)
        if a is None or b is None:
            problems.append("%s %s" % (name, "missing" if a is None else "only in ours"))
            continue
        if a.VR != b.VR:
            problems.append("%s VR %s != %s" % (name, a.VR, b.VR))
            continue
        if b.VR == "SQ":
            if len(a.value) != len(b.value):
                problems.append("%s items %d != %d" % (name, len(a.value), len(b.value)))
                continue
            for i, (x, y) in enumerate(zip(a.value, b.value)):
                compare(x, y, "%s[%d]" % (name, i), problems)
            continue
        va, vb = normal(a.value, b.VR), normal(b.value, b.VR)
        if va != vb:
            problems.append("%s %r != %r" % (name, va, vb))


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "make":
        make(args[0])
        return 0
    theirs = as_little_endian(pydicom.dcmread(args[0], force=True))
    if mode == "tojson":
        with open(args[1], "w", encoding="utf-8") as out:
            out.write(theirs.to_json())
        return 0
    if mode == "value":
        print(repr(theirs[int(args[1], 16)].value))
        return 0
    with open(args[1], encoding="utf-8") as text:
        ours = Dataset.from_json(text.read())
    problems = []
    compare(ours, theirs, "", problems)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
