#!/usr/bin/env python3
"""pydicom's view of DICOM data sets, for the decoder's interoperability tests.

  pydicom_dump.py locate FILE
      Where FILE's data set starts and its transfer syntax UID, as
      "OFFSET UID"; "none" when pydicom cannot read the file.
  pydicom_dump.py dump FILE OFFSET UID
      The data set from OFFSET read by pydicom in the syntax UID, one line per
      element: path, then the value bytes with numbers in little endian order
      (text as stored, sequences as their items' lines).  Exit status 1 when
      pydicom cannot read it.
  pydicom_dump.py originals FOLDER OUTDIR
      For each *.dcm of FOLDER: OUTDIR/NAME.where ("OFFSET UID" or "none")
      and, when pydicom reads it, OUTDIR/NAME.dump.
  pydicom_dump.py ours OUTDIR
      For each OUTDIR/NAME.ours (explicit VR little endian): NAME.ours.dump.
"""
import glob
import io
import os
import sys
import zlib

import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset

SIZES = {"US": 2, "SS": 2, "OW": 2, "UL": 4, "SL": 4, "FL": 4, "OL": 4, "OF": 4,
         "FD": 8, "OD": 8, "AT": 2, "SV": 8, "UV": 8, "OV": 8}
IMPLICIT_LE = "1.2.840.10008.1.2"
BIG_ENDIAN = "1.2.840.10008.1.2.2"
DEFLATED = "1.2.840.10008.1.2.1.99"


def parameters(uid):
    return uid != IMPLICIT_LE, uid != BIG_ENDIAN


def locate(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        ds = pydicom.dcmread(path, force=True)
        uid = str(ds.file_meta.get("TransferSyntaxUID", "")) if hasattr(ds, "file_meta") else ""
    except Exception:
        return "none"
    if data[128:132] == b"DICM":
        pos = 132
        while pos + 8 <= len(data) and data[pos] == 2 and data[pos + 1] == 0:
            vr = data[pos + 4:pos + 6]
            if vr in (b"OB", b"OW", b"UN", b"SQ", b"UT", b"UC", b"UR", b"OD", b"OF", b"OL"):
                pos += 12 + int.from_bytes(data[pos + 8:pos + 12], "little")
            else:
                pos += 8 + int.from_bytes(data[pos + 6:pos + 8], "little")
        if not uid:
            return "none"
        return "%d %s" % (pos, uid)
    # No meta information: guess the syntax as pydicom does.
    if not uid:
        uid = "1.2.840.10008.1.2.1"
        if ds.is_implicit_VR:
            uid = IMPLICIT_LE
        elif not ds.is_little_endian:
            uid = BIG_ENDIAN
    return "0 %s" % uid


TEXT = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "PN", "SH", "TM", "UC", "UI"}
SINGLE_TEXT = {"LT", "ST", "UT", "UR"}
PADDED_WITH_ZERO = {None, "UN", "OB", "OW", "OL", "OD", "OF"}


class Truncated(Exception):
    pass


def private_vr(ds, tag):
    """The VR pydicom's private dictionaries give a private data element."""
    group, element = tag >> 16, tag & 0xFFFF
    if not group & 1 or element < 0x1000:
        return None
    creator = ds.get((group << 16) | (element >> 8))
    if creator is None:
        return None
    value = creator.value
    if isinstance(value, bytes):
        value = value.decode("latin-1")
    try:
        return pydicom.datadict.private_dictionary_VR(tag, str(value).strip(" \0"))
    except KeyError:
        return None


def value_bytes(raw, vr, little):
    data = raw.value if isinstance(raw.value, (bytes, bytearray)) else b""
    length = getattr(raw, "length", None)
    if length is not None and length != 0xFFFFFFFF and len(data) != length:
        raise Truncated()
    tag = int(raw.tag)
    if (tag >> 16) & 1 and 0x10 <= tag & 0xFFFF <= 0xFF:
        vr = "LO"  # a private creator, whatever VR the stream gives it
    elif vr is None:
        try:
            vr = pydicom.datadict.dictionary_VR(raw.tag)
        except KeyError:
            vr = None
    # Text compares as its values without trailing blanks and NULs.
    if vr in TEXT:
        values = data.split(b"\\")
        data = b"\\".join(v.rstrip(b" \0") for v in values)
    elif vr in SINGLE_TEXT:
        data = data.rstrip(b" \0")
    elif vr in PADDED_WITH_ZERO and len(data) % 2:
        # Other writers leave such a value odd; a value is written padded
        # to an even length with a zero byte.
        data += b"\0"
    size = SIZES.get(vr)
    if size and not little:
        data = b"".join(data[i:i + size][::-1] for i in range(0, len(data) - len(data) % size, size))
    return data.hex()


def walk(ds, little, prefix, out):
    for tag in sorted(ds.keys()):
        raw = ds.get_item(tag)
        vr = getattr(raw, "VR", None)
        path = "%s%08X" % (prefix, int(tag))
        sequence = vr == "SQ"
        if vr in (None, "UN") and not sequence:
            try:
                sequence = ds[tag].VR == "SQ"
            except Exception:
                sequence = False
        if int(tag) & 0xFFFF == 0:
            continue  # group lengths are computed by whoever writes
        if sequence:
            items = ds[tag].value
            for i, item in enumerate(items):
                out.append("%s[%d]" % (path, i))
                walk(item, little, "%s[%d]." % (path, i), out)
            if not items:
                out.append("%s empty" % path)
            continue
        if vr in (None, "UN"):
            vr = private_vr(ds, int(tag)) or vr
        out.append("%s %s" % (path, value_bytes(raw, vr, little)))


def read(path, offset, uid):
    with open(path, "rb") as f:
        data = f.read()[offset:]
    if uid == DEFLATED:
        d = zlib.decompressobj(-15)
        data = d.decompress(data)
        uid = "1.2.840.10008.1.2.1"
    explicit, little = parameters(uid)
    fp = DicomBytesIO(data)
    fp.is_little_endian = little
    fp.is_implicit_VR = not explicit
    ds = read_dataset(fp, not explicit, little)
    # Sequences and their items are read fully; the rest stays raw.
    return ds, little


def dump_text(path, offset, uid):
    ds, little = read(path, offset, uid)
    out = []
    walk(ds, little, "", out)
    return "\n".join(out) + "\n"


def dump(path, offset, uid):
    print(dump_text(path, offset, uid), end="")


def clean_dump(path, offset, uid):
    """The dump when pydicom reads the data set without complaint, else
    None; a data set whose VR form differs from its syntax is read in the
    form it has (the uid then names that form)."""
    import warnings
    for _ in range(2):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                text = dump_text(path, offset, uid)
            except Exception:
                return None, uid
        messages = [str(w.message) for w in caught
                    if not issubclass(w.category, ResourceWarning)]
        if any("but found implicit VR" in m for m in messages):
            uid = IMPLICIT_LE
            continue
        if any("but found explicit VR" in m for m in messages):
            uid = "1.2.840.10008.1.2.1"
            continue
        return (text if not messages else None), uid
    return None, uid


def originals(folder, outdir):
    for path in sorted(glob.glob(os.path.join(folder, "*.dcm"))):
        name = os.path.basename(path)
        where = locate(path)
        text = None
        if where != "none":
            offset, uid = where.split()
            text, uid = clean_dump(path, int(offset), uid)
            where = "%s %s" % (offset, uid)
        open(os.path.join(outdir, name + ".where"), "w").write(where + "\n")
        if text is not None:
            open(os.path.join(outdir, name + ".dump"), "w").write(text)


def ours(outdir):
    import warnings
    warnings.simplefilter("ignore")
    for path in sorted(glob.glob(os.path.join(outdir, "*.ours"))):
        try:
            text = dump_text(path, 0, "1.2.840.10008.1.2.1")
        except Exception as exc:
            text = "unreadable: %s\n" % exc
        open(path + ".dump", "w").write(text)


def main():
    if sys.argv[1] == "locate":
        print(locate(sys.argv[2]))
    elif sys.argv[1] == "dump":
        try:
            dump(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        except Exception as exc:  # pydicom refuses the data
            print("unreadable: %s" % exc, file=sys.stderr)
            sys.exit(1)
    elif sys.argv[1] == "originals":
        originals(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "ours":
        ours(sys.argv[2])


if __name__ == "__main__":
    main()
