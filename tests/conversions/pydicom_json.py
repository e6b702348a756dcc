"""DICOM JSON against pydicom.

  pydicom_json.py write FILE OUT     pydicom's Dataset.to_json of FILE into OUT
  pydicom_json.py compare FILE JSON  reads JSON with Dataset.from_json and
                                     compares it with pydicom's reading of
                                     FILE, value for value; prints the
                                     differences, exit status 1 when any

The toolkit's strings carry XML character escapes; they are removed before
pydicom reads them (person names carry none).  The file meta group is not
compared, nor attributes whose value the JSON leaves out (binary values
written without their value)."""
import html
import json
import sys

import pydicom
from pydicom.dataset import Dataset
from pydicom.multival import MultiValue
from pydicom.valuerep import PersonName


def unescape(node):
    if isinstance(node, dict):
        out = {}
        for key, value in node.items():
            if key == "Value" and node.get("vr") == "PN":
                out[key] = value
            else:
                out[key] = unescape(value)
        return out
    if isinstance(node, list):
        return [unescape(v) for v in node]
    if isinstance(node, str):
        return html.unescape(node)
    return node


def normal(value, vr):
    if value is None:
        return None
    if isinstance(value, (list, MultiValue)):
        items = [normal(v, vr) for v in value]
        return items[0] if len(items) == 1 else items
    if isinstance(value, PersonName):
        return str(value).rstrip("=")
    if isinstance(value, bytes):
        return value.rstrip(b"\0") if vr in ("OB", "UN") else value
    if vr in ("DS", "FL", "FD"):
        return round(float(value), 6)
    if vr in ("IS", "SS", "US", "SL", "UL"):
        return int(value)
    if isinstance(value, str):
        return value.rstrip(" \0")
    return value


def compare(ours, theirs, where, problems):
    tags = sorted(set(e.tag for e in ours) | set(e.tag for e in theirs))
    for tag in tags:
        if tag.group == 0x0002:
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
        vb = normal(b.value, b.VR)
        if va in ("", [], b"") and vb in (None, "", [], b""):
            continue
        if va != vb:
            problems.append("%s %r != %r" % (name, va, vb))


def main():
    mode, path, other = sys.argv[1:4]
    theirs = pydicom.dcmread(path)
    if mode == "write":
        with open(other, "w", encoding="utf-8") as out:
            out.write(theirs.to_json())
        return 0
    with open(other, encoding="utf-8") as text:
        document = unescape(json.load(text))
    ours = Dataset.from_json(document)
    problems = []
    compare(ours, theirs, "", problems)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
