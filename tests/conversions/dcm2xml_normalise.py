"""Native DICOM XML documents as comparable trees.

  dcm2xml_normalise.py [--as-written] [--pixel-data-left-out] OURS THEIRS

THEIRS is dcm2xml's document; its known faults are undone unless
--as-written (for our reading of that document, which keeps them).
--pixel-data-left-out: THEIRS holds no pixel data (dcm2xml writes
encapsulated pixel data as an empty InlineBinary); it is not compared.

Both documents are reduced to: tag (private ones as group, creator and low
byte of the element), vr, the values, person-name parts by name and the
decoded InlineBinary (FL and FD values as numbers).  Layout, group 0002,
Specific Character Set (dcm2xml +U8 declares ISO_IR 192), keywords and empty
person-name parts are left out.  Prints the differences; exit status 1 when any."""
import base64
import struct
import sys
import xml.etree.ElementTree as ET

NS = "{http://dicom.nema.org/PS3.19/models/NativeDICOM}"


def local(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def attributes(parent):
    out = {}
    for element in parent:
        if local(element.tag) != "DicomAttribute":
            continue
        tag = element.get("tag").upper()
        group, number = int(tag[:4], 16), int(tag[4:], 16)
        # dcm2xml +U8 declares ISO_IR 192 for the text it converts.
        if group == 0x0002 or (group, number) == (0x0008, 0x0005):
            continue
        creator = element.get("privateCreator")
        if group % 2 == 1 and 0x10 <= number <= 0xFF and (creator is None or creator == value_text(element)):
            key = ("creator", group, value_text(element))
        elif group % 2 == 1 and creator:
            key = (group, creator, number & 0xFF)
        else:
            key = (group, number)
        vr = element.get("vr")
        out[key] = (vr, numbers(vr, values(element)))
    return out


def numbers(vr, texts):
    """FL and FD compared as the binary numbers their texts give; person
    names without any part at the end left out."""
    if vr == "PN":
        while texts and texts[-1] == {}:
            texts = texts[:-1]
        return texts
    if vr == "FD":
        return [float(t) if t else None for t in texts]
    if vr == "FL":
        return [struct.unpack("<f", struct.pack("<f", float(t)))[0] if t else None for t in texts]
    return texts


def value_text(element):
    for child in element:
        if local(child.tag) == "Value":
            return (child.text or "").strip()
    return None


def values(element):
    out = []
    for child in element:
        name = local(child.tag)
        if name == "Value":
            out.append((child.text or "").strip())
        elif name == "InlineBinary":
            data = base64.b64decode(child.text or "")
            out.append(data.rstrip(b"\0"))
        elif name == "PersonName":
            groups = {}
            for group in child:
                parts = {local(p.tag): (p.text or "") for p in group if (p.text or "")}
                if parts:
                    groups[local(group.tag)] = parts
            out.append(groups)
        elif name == "Item":
            out.append(attributes(child))
    return out


def compare(a, b, where, problems):
    for key in sorted(set(a) | set(b), key=str):
        if key not in a:
            problems.append("%s%s only in theirs" % (where, key))
        elif key not in b:
            problems.append("%s%s only in ours" % (where, key))
        elif a[key][0] != b[key][0]:
            problems.append("%s%s vr %s != %s" % (where, key, a[key][0], b[key][0]))
        elif a[key][1] != b[key][1] and not (a[key][1] in ([], [b""]) and b[key][1] in ([], [b""])):
            va, vb = a[key][1], b[key][1]
            if a[key][0] == "SQ" and len(va) == len(vb):
                for i, (x, y) in enumerate(zip(va, vb)):
                    compare(x, y, "%s%s[%d]" % (where, key, i), problems)
            else:
                problems.append("%s%s %r != %r" % (where, key, va, vb))


def dcm2xml_quirks(tree):
    """dcmtk 3.6.7's dcm2xml writes OW inline binary big endian, and repeats
    the Ideographic group as Phonetic when the Phonetic group is empty."""
    for key, (vr, values) in tree.items():
        if vr == "OW":
            for i, data in enumerate(values):
                swapped = bytearray(data + b"\0" * (len(data) % 2))
                swapped[0::2], swapped[1::2] = swapped[1::2], swapped[0::2]
                values[i] = bytes(swapped).rstrip(b"\0")
        elif vr == "PN":
            for name in values:
                if name.get("Phonetic") is not None and name.get("Phonetic") == name.get("Ideographic"):
                    del name["Phonetic"]
        elif vr == "SQ":
            for item in values:
                dcm2xml_quirks(item)


def main():
    arguments = sys.argv[1:]
    as_written = "--as-written" in arguments
    pixels_left_out = "--pixel-data-left-out" in arguments
    arguments = [a for a in arguments if not a.startswith("--")]
    ours = attributes(ET.parse(arguments[0]).getroot())
    theirs = attributes(ET.parse(arguments[1]).getroot())
    if pixels_left_out:
        ours.pop((0x7FE0, 0x0010), None)
        theirs.pop((0x7FE0, 0x0010), None)
    if not as_written:
        dcm2xml_quirks(theirs)
    problems = []
    compare(ours, theirs, "", problems)
    for line in problems:
        print(line if len(line) < 300 else line[:300] + "...")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
