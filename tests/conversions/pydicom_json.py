"""DICOM JSON against pydicom.

  pydicom_json.py write FILE OUT ...      pydicom's Dataset.to_json of each
                                          FILE into its OUT
  pydicom_json.py compare FILE JSON ... [--utf8]
                                          reads each JSON with
                                          Dataset.from_json and compares it
                                          with pydicom's reading of its FILE,
                                          value for value; prints the
                                          differences, exit status 1 when any
                                          (--utf8: (0008,0005) not compared)

pydicom reads the JSON text as it is.  The file meta group is not compared,
nor attributes whose value the JSON leaves out (binary values written
without their value)."""
import json
import math
import sys

import pydicom
from pydicom.dataset import Dataset
from pydicom.multival import MultiValue
from pydicom.valuerep import PersonName


def normal(value, vr):
    if value is None:
        return None
    if isinstance(value, (list, MultiValue)):
        items = [normal(v, vr) for v in value]
        return items[0] if len(items) == 1 else items
    if isinstance(value, PersonName):
        # dcm2json writes a name of delimiters only as no value.
        text = str(value).rstrip("=")
        return "" if set(text) <= {"^", "="} else text
    if isinstance(value, bytes):
        return value.rstrip(b"\0") if vr in ("OB", "UN") else value
    if vr in ("DS", "FL", "FD"):
        # FL values are printed with the 7 significant digits they hold.
        number = float(value)
        return float("%.6g" % number) if math.isfinite(number) else number
    if vr in ("IS", "SS", "US", "SL", "UL"):
        return int(value)
    if isinstance(value, str):
        return value.rstrip(" \0")
    return value


def little_endian(value, vr, dataset):
    """A binary value as JSON holds it: OW, OF, OL and OD of a big-endian
    data set in little endian order."""
    size = {"OW": 2, "OF": 4, "OL": 4, "OD": 8}.get(vr)
    if size is None or dataset.is_little_endian in (None, True) or not isinstance(value, bytes):
        return value
    return b"".join(value[i:i + size][::-1] for i in range(0, len(value), size))


def as_little_endian(dataset):
    for element in dataset:
        if element.VR == "SQ":
            for item in element.value:
                item.is_little_endian = dataset.is_little_endian
                as_little_endian(item)
        else:
            element.value = little_endian(element.value, element.VR, dataset)
    return dataset


def compare(ours, theirs, where, problems):
    tags = sorted(set(e.tag for e in ours) | set(e.tag for e in theirs))
    for tag in tags:
        # Group lengths are never written; the file meta group is not JSON's.
        if tag.group == 0x0002 or tag.element == 0x0000:
            continue
        if tag == 0x00080005 and IGNORE_CHARSET:
            continue
        a = ours.get(tag)
        b = theirs.get(tag)
        name = "%s(%04X,%04X)" % (where, tag.group, tag.element)
        if b is None:
            problems.append("%s only in ours" % name)
            continue
        if a is None:
            if b.VR in ("OB", "OW", "OF", "OD", "OL", "UN") or b.value in (None, b"", "", []):
                continue
            problems.append("%s missing" % name)
            continue
        if b.VR == "SQ":
            if len(a.value) != len(b.value):
                problems.append("%s items %d != %d" % (name, len(a.value), len(b.value)))
                continue
            for i, (x, y) in enumerate(zip(a.value, b.value)):
                compare(x, y, "%s[%d]" % (name, i), problems)
            continue
        va = normal(a.value, b.VR)
        vb = normal(little_endian(b.value, b.VR, theirs), b.VR)
        if va in ("", [], b"") and vb in (None, "", [], b""):
            continue
        if va != vb:
            problems.append("%s %r != %r" % (name, va, vb))


IGNORE_CHARSET = False


def main():
    global IGNORE_CHARSET
    args = sys.argv[1:]
    mode = args.pop(0)
    # A document converted to UTF-8 may declare ISO_IR 192 instead.
    IGNORE_CHARSET = "--utf8" in args
    args = [a for a in args if a != "--utf8"]
    failed = False
    for path, other in zip(args[0::2], args[1::2]):
        theirs = pydicom.dcmread(path, force=True)
        if mode == "write":
            # pydicom 2.3 writes OW, OF, OL and OD of a big-endian file
            # in the file's byte order; JSON holds them little endian.
            with open(other, "w", encoding="utf-8") as out:
                out.write(as_little_endian(theirs).to_json())
            continue
        with open(other, encoding="utf-8") as text:
            document = json.load(text)
        ours = Dataset.from_json(document)
        problems = []
        compare(ours, theirs, "", problems)
        for line in problems:
            print("%s: %s" % (other, line if len(line) < 400 else line[:400] + "..."))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
