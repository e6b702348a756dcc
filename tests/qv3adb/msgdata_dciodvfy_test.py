#!/usr/bin/python3
"""The storage sections of the shipped message information against an
independent IOD checker: for every storage service with a section (the
sample below must be among them), a minimal object
is built from the service's C-STORE-RQ section alone (every Type 1 attribute
with a value, every Type 2 attribute present, a Type 1 sequence with one
item filled the same way from its item section), written as a Part 10 file
with pydicom, and checked with dicom3tools' dciodvfy, which must find no
missing Type 1 or Type 2 attribute.  Conditional attributes are left out;
dciodvfy may report those: a report is excused only when the object built
for that service left its attribute out as Type 1C or 2C (at the top or in
an item the builder made), never because the attribute is conditional
somewhere else in the section tree.  A condition on a value of the object
that holds (Image Type value 1 ORIGINAL, say) makes its attribute
required: it is filled and not excused.  The excused reports are listed, with
the condition the section gives, at the end of the test's output.

Environment: MSGDATA_DIR, the build's qv3msg folder.  With -v dciodvfy's
own reports of conditional attributes are printed too; with --write FOLDER the
minimal objects are only written there."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import pydicom
from pydicom.datadict import dictionary_VM
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

import msgdata_common as common

# Storage services that must have a section to check, across the kinds of
# objects.
SAMPLE = [
    "STANDARD_CT", "STANDARD_MR", "STANDARD_CR", "STANDARD_DX_PRESENT", "STANDARD_MG_PRESENT",
    "STANDARD_US", "STANDARD_SEC_CAPTURE", "STANDARD_PET", "STANDARD_NM", "STANDARD_RT_PLAN",
    "STANDARD_RT_STRUCTURE_SET", "STANDARD_COMPREHENSIVE_SR", "STANDARD_BASIC_TEXT_SR",
    "SEGMENTATION", "ENHANCED_CT_IMAGE", "ENHANCED_MR_IMAGE", "KEY_OBJECT_SELECTION_DOC",
    "STANDARD_GRAYSCALE_SOFTCOPY_PS", "STANDARD_ENCAPSULATED_PDF", "RAW_DATA", "PARAMETRIC_MAP",
    "STANDARD_XRAY_ANGIO", "STANDARD_RT_DOSE", "STANDARD_RT_IMAGE", "STANDARD_VL_PHOTOGRAPHIC",
    "STANDARD_WAVEFORM_12_LEAD_ECG", "SPATIAL_REGISTRATION", "ENHANCED_PET_IMAGE",
    "STANDARD_RT_BEAMS_TREAT", "MAMMOGRAPHY_CAD_SR",
]

MISSING = re.compile(r"(Missing attribute|Empty attribute \(no value\)) Type [12] Required "
                     r"Element=<(\w+)>")
CONDITIONAL = re.compile(r"Type [12]C Conditional")

# Values of the image pixel attributes that make the pixel data consistent.
PIXEL_DEFAULTS = {
    0x00280002: 1, 0x00280010: 4, 0x00280011: 4, 0x00280100: 8, 0x00280101: 8,
    0x00280102: 7, 0x00280103: 0, 0x00280008: 1, 0x00280004: "MONOCHROME2",
}
VECTORS = {0x00200037: [1, 0, 0, 0, 1, 0], 0x00200032: [0, 0, 0], 0x00280030: [1, 1]}


def sample_value(attr):
    """One value of an attribute: its first enumerated value or defined term
    per value number, or a plain value of its VR."""
    if attr.values:
        values = [group[0] for _, group in sorted(attr.values.items())]
        if attr.vr in ("US", "SS", "UL", "SL"):
            values = [int(v) for v in values]
        elif attr.vr in ("FL", "FD"):
            values = [float(v) for v in values]
        elif attr.vr == "AT":
            values = [int(v) for v in values]
        return values if len(values) > 1 else values[0]
    if attr.default is not None:
        return attr.default
    if attr.tag in PIXEL_DEFAULTS:
        return PIXEL_DEFAULTS[attr.tag]
    if attr.tag in VECTORS:
        return VECTORS[attr.tag]
    by_vr = {"DA": "20240101", "TM": "120000", "DT": "20240101120000", "DS": "1", "IS": "1",
             "UI": None, "PN": "Test^Patient", "AE": "AE", "AS": "030Y", "CS": "X",
             "LO": "x", "SH": "x", "LT": "x", "ST": "x", "UT": "x", "UC": "x",
             "UR": "http://example.com", "US": 1, "UL": 1, "SS": 1, "SL": 1, "FL": 1.0,
             "FD": 1.0, "AT": 0x00100010, "OB": b"\0\0", "OW": b"\0\0", "OF": b"\0\0\0\0",
             "OD": b"\0" * 8, "OL": b"\0" * 4, "UN": b"\0\0"}
    value = by_vr.get(attr.vr, "x")
    if attr.vr == "UI":
        value = generate_uid()
    vm = dictionary_VM(attr.tag) if attr.tag >> 16 not in (0x5000, 0x6000) else "1"
    low = re.match(r"(\d+)", vm)
    count = int(low.group(1)) if low else 1
    if count > 1 and not isinstance(value, bytes):
        return [value] * count
    return value


# Conditions on one value of one attribute, by the names the library
# evaluates: A<tag>_IS_<value> (value 1) and A<tag>_VAL<n>_IS_<value>, with an
# optional "may be present otherwise" suffix.
VALUE_CONDITION = re.compile(r"^A([0-9A-F]{8})(?:_VAL(\d+))?_IS_(.+?)(?:_MBPO)?$")


def condition_holds(condition, ds):
    """True when a value condition holds for what is built so far; False
    when it does not or cannot be judged here."""
    match = VALUE_CONDITION.match(condition or "")
    if not match:
        return False
    tag, number, wanted = int(match.group(1), 16), int(match.group(2) or 1), match.group(3)
    if tag not in ds:
        return False
    value = ds[tag].value
    values = list(value) if isinstance(value, (list, pydicom.multival.MultiValue)) else [value]
    return len(values) >= number and str(values[number - 1]).replace(" ", "_") == wanted


class Builder:
    def __init__(self, info):
        self.info = info
        self.depth = 0
        # Tag -> condition of the conditional attributes the last build left
        # out, where it built: the top of the object and the items it made.
        self.left_out = {}

    def fill(self, attrs):
        ds = Dataset()
        for attr in attrs:
            kind = attr.type
            if kind in ("1C", "2C") and attr.tag != 0x7FE00010:
                # A condition that holds for the object makes the attribute
                # required; the others leave it out.
                if condition_holds(attr.condition, ds):
                    kind = kind[0]
                else:
                    self.left_out.setdefault(attr.tag, attr.condition or "no condition given")
            if kind not in ("1", "2") or attr.tag == 0x7FE00010:
                continue
            vr = attr.vr if attr.vr != "UN" else None
            if attr.vr == "SQ":
                items = []
                if kind == "1" and self.depth < 8:
                    self.depth += 1
                    items.append(self.fill(self.info.item(attr.item_names[0])))
                    self.depth -= 1
                ds.add_new(attr.tag, "SQ", Sequence(items))
            elif kind == "2":
                ds.add_new(attr.tag, vr or "UN", None)
            else:
                tag_vr = vr or pydicom.datadict.dictionary_VR(attr.tag)[:2]
                ds.add_new(attr.tag, tag_vr, sample_value(attr))
        return ds

    def build(self, service):
        attrs = self.info.message(service, "C_STORE_RQ")
        self.left_out = {}
        ds = self.fill(attrs)
        pixel = {a.tag: a for a in attrs}.get(0x7FE00010)
        if pixel is not None and pixel.type in ("1", "1C") and 0x00280010 in ds:
            def number(tag, default):
                value = ds.get(tag).value if tag in ds else default
                return int(value if not isinstance(value, list) else value[0])
            rows, columns = number(0x00280010, 4), number(0x00280011, 4)
            bits = number(0x00280100, 8)
            samples = number(0x00280002, 1)
            frames = number(0x00280008, 1)
            size = (rows * columns * samples * frames * bits + 7) // 8
            ds.add_new(0x7FE00010, "OB" if bits <= 8 else "OW", b"\0" * (size + size % 2))
        ds.SOPInstanceUID = generate_uid()
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = ds.SOPClassUID
        meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        return ds


def check(path, conditional):
    """dciodvfy's reports of missing Type 1 and 2 attributes: (those of
    attributes the build did not leave out as conditional, the others with
    their conditions, dciodvfy's reports of conditional attributes)."""
    completed = subprocess.run(["dciodvfy", path], capture_output=True, text=True,
                               errors="replace", timeout=60)
    lines = (completed.stdout + completed.stderr).splitlines()
    required, excused, conditional_reports = [], [], []
    for line in lines:
        match = MISSING.search(line)
        if match:
            tag = pydicom.datadict.tag_for_keyword(match.group(2))
            if tag in conditional:
                excused.append(f"{match.group(2)} ({conditional[tag]})")
            else:
                required.append(line)
        elif CONDITIONAL.search(line):
            conditional_reports.append(line)
    return required, excused, conditional_reports


class DciodvfyTest(unittest.TestCase):
    verbose = False

    def test_minimal_objects_lack_no_required_attribute(self):
        info = common.MessageInformation()
        builder = Builder(info)
        # The directory and the retired study content notification are no
        # composite instances.
        services = [s["NAME"] for s in info.srv.services.values()
                    if "C_STORE_RQ" in s["COMMANDS"]
                    and s["NAME"] not in ("DICOMDIR", "STUDY_CONTENT_NOTIFICATION")
                    and info.message(s["NAME"], "C_STORE_RQ")]
        for service in SAMPLE:
            self.assertIn(service, services)
        excused_by_service = {}
        with tempfile.TemporaryDirectory() as folder:
            for service in services:
                with self.subTest(service=service):
                    ds = builder.build(service)
                    path = os.path.join(folder, service + ".dcm")
                    ds.save_as(path, write_like_original=False)
                    missing, excused, conditional = check(path, builder.left_out)
                    self.assertEqual(missing, [])
                    if excused:
                        excused_by_service[service] = sorted(set(excused))
                    if self.verbose:
                        for line in conditional:
                            print(f"{service}: {line}")
        # What dciodvfy reported as required and the build left out as
        # conditional: the conditions the test cannot judge.
        total = sum(len(v) for v in excused_by_service.values())
        print(f"\nExcused as conditional in the service's own section: {total} attributes "
              f"in {len(excused_by_service)} services")
        for service, lines in sorted(excused_by_service.items()):
            print(f"  {service}: " + "; ".join(lines))


def write_minimal_objects(folder):
    """Writes the minimal object of every storage service into folder as
    <service>.dcm, for other checkers of the same objects."""
    info = common.MessageInformation()
    builder = Builder(info)
    for s in info.srv.services.values():
        name = s["NAME"]
        if ("C_STORE_RQ" not in s["COMMANDS"] or name in ("DICOMDIR", "STUDY_CONTENT_NOTIFICATION")
                or not info.message(name, "C_STORE_RQ")):
            continue
        builder.build(name).save_as(os.path.join(folder, name + ".dcm"), write_like_original=False)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--write":
        write_minimal_objects(sys.argv[2])
        sys.exit(0)
    if "-v" in sys.argv:
        DciodvfyTest.verbose = True
    unittest.main()
