#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_file_reader: small Part 10 files made with
pydicom in each native syntax and forms the reader treats specially (meta
group in implicit VR, no group length, no preamble, deflated, sequences of
undefined length, padding), each behind the control byte that picks the
provider's block size, the settings and the reading export.

  make_file_reader_corpus.py OUTDIR
"""
import io
import os
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import (ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                         DeflatedExplicitVRLittleEndian, JPEGBaseline8Bit)


def data_set():
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = "1.2.3.4.5.6.7"
    ds.PatientName = "Doe^John"
    ds.PatientID = "12345"
    ds.ImageType = ["ORIGINAL", "PRIMARY"]
    item = Dataset()
    item.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    item.ReferencedSOPInstanceUID = "1.2.3.4"
    ds.ReferencedImageSequence = Sequence([item, Dataset()])
    block = ds.private_block(0x0009, "ACME 1.0", create=True)
    block.add_new(0x01, "LO", "private text")
    block.add_new(0x02, "US", 42)
    ds.Rows = 2
    ds.Columns = 2
    ds.BitsAllocated = 16
    ds.PixelData = bytes(range(8))
    return ds


def meta(uid):
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    m.MediaStorageSOPInstanceUID = "1.2.3.4.5.6.7"
    m.TransferSyntaxUID = uid
    m.ImplementationClassUID = "1.2.3.4"
    return m


def part10(uid, implicit, little, undefined=False):
    ds = data_set()
    ds.file_meta = meta(uid)
    ds.is_implicit_VR = implicit
    ds.is_little_endian = little
    if undefined:
        ds.ReferencedImageSequence.is_undefined_length = True
        for item in ds.ReferencedImageSequence:
            item.is_undefined_length_sequence_item = True
    out = io.BytesIO()
    ds.save_as(out, write_like_original=False)
    return out.getvalue()


def meta_only(uid):
    """Preamble, prefix and group 0002 of a file in syntax `uid`."""
    ds = Dataset()
    ds.file_meta = meta(uid)
    ds.is_implicit_VR = False
    ds.is_little_endian = True
    out = io.BytesIO()
    pydicom.filewriter.write_file_meta_info(out, ds.file_meta, enforce_standard=True)
    return b"\0" * 128 + b"DICM" + out.getvalue()


def raw(implicit, little):
    out = pydicom.filebase.DicomBytesIO()
    out.is_implicit_VR = implicit
    out.is_little_endian = little
    pydicom.filewriter.write_dataset(out, data_set())
    return out.getvalue()


def main():
    folder = sys.argv[1]
    files = {}
    files["explicit_little"] = part10(ExplicitVRLittleEndian, False, True)
    files["implicit_little"] = part10(ImplicitVRLittleEndian, True, True)
    files["explicit_big"] = part10(ExplicitVRBigEndian, False, False)
    files["undefined_sequences"] = part10(ExplicitVRLittleEndian, False, True, True)
    files["deflated"] = part10(DeflatedExplicitVRLittleEndian, False, True)
    # Meta group in implicit VR: tag, 4-byte length, value.
    uid = ImplicitVRLittleEndian.encode() + b"\0"
    element = b"\x02\x00\x10\x00" + len(uid).to_bytes(4, "little") + uid
    files["implicit_meta"] = (b"\0" * 128 + b"DICM" + b"\x02\x00\x00\x00" +
                              (4).to_bytes(4, "little") +
                              len(element).to_bytes(4, "little") + element +
                              raw(True, True))
    no_length = part10(ExplicitVRLittleEndian, False, True)
    files["no_group_length"] = no_length[:132] + no_length[144:]
    files["no_preamble"] = raw(False, True)
    padded = part10(ExplicitVRLittleEndian, False, True)
    files["padded"] = padded + b"\xfc\xff\xfc\xffOB\0\0" + (12).to_bytes(4, "little") + bytes(12)
    # Group 0002 only, and in an item of a JPEG file encapsulated pixel data
    # then native pixel data of defined length.
    files["deflated_empty"] = meta_only(DeflatedExplicitVRLittleEndian)
    jpeg = meta_only(JPEGBaseline8Bit)
    sq = b"\x08\x00\x40\x11SQ\0\0" + b"\xff" * 4
    item = b"\xfe\xff\x00\xe0" + b"\xff" * 4
    pixels = b"\xe0\x7f\x10\x00OB\0\0"
    files["nested_native_pixels"] = (jpeg + sq + item + pixels + b"\xff" * 4 +
                                     b"\xfe\xff\x00\xe0\0\0\0\0" +
                                     b"\xfe\xff\xdd\xe0\0\0\0\0" + pixels +
                                     (4).to_bytes(4, "little") + b"\x01\x02\x03\x04" +
                                     b"\xfe\xff\x0d\xe0\0\0\0\0" +
                                     b"\xfe\xff\xdd\xe0\0\0\0\0")
    controls = {"deflated_empty": [0x06],
                "nested_native_pixels": [0x06],
"explicit_little": [0x06, 0x00, 0x26, 0x46, 0x66],
                "implicit_little": [0x04, 0x11],
                "explicit_big": [0x02],
                "undefined_sequences": [0x05],
                "deflated": [0x03, 0x07],
                "implicit_meta": [0x06, 0x16],
                "no_group_length": [0x06],
                "no_preamble": [0x06, 0x0E, 0x0A],
                "padded": [0x06]}
    for name, data in files.items():
        for control in controls[name]:
            with open(os.path.join(folder, "%s_%02x" % (name, control)), "wb") as f:
                f.write(bytes([control]) + data)


if __name__ == "__main__":
    main()
