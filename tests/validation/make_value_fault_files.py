#!/usr/bin/env python3
"""Writes the files of the value-fault agreement test: copies of pydicom's
CT_small, MR_small, rtstruct and test-SR that each carry one fault of the
kinds a value check alone does not see (a UID of bad structure, a date
range where one date belongs, an explicit VR other than the dictionary's,
Image Type value 2 outside its enumerated values, Pixel Data shorter than
the image needs, a SOP Class UID of another service), and copies that come
near a fault without being one (a component "0" in a UID, an unknown Image
Type value 3, an empty value under another VR).  All are written in
explicit VR little endian, so that the VR given travels with the value.

  make_value_fault_files.py OUTDIR

Each file is OUTDIR/<source>_<change>.dcm."""
import os
import sys
import warnings

import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataset import FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

SOURCES = {"CT": "CT_small.dcm", "MR": "MR_small.dcm", "RS": "rtstruct.dcm", "SR": "test-SR.dcm"}
BASIC_TEXT_SR = "1.2.840.10008.5.1.4.1.1.88.11"


def assign(keyword, value):
    return lambda ds: setattr(ds, keyword, value)


def with_vr(tag, vr, value):
    def change(ds):
        del ds[tag]
        ds.add_new(tag, vr, value)
    return change


def roi_number_as_ds(ds):
    item = ds.StructureSetROISequence[0]
    number = item.ROINumber
    del item[0x30060022]
    item.add_new(0x30060022, "DS", str(number))


def item_uid(value):
    def change(ds):
        ds.ReferencedFrameOfReferenceSequence[0].FrameOfReferenceUID = value
    return change


def short_pixel_data(ds):
    ds.PixelData = ds.PixelData[:-100]


def basic_text_sr(ds):
    ds.SOPClassUID = BASIC_TEXT_SR
    ds.file_meta.MediaStorageSOPClassUID = BASIC_TEXT_SR


CHANGES = {
    "CT": {
        "unchanged": lambda ds: None,
        "uid_leading_zero": assign("StudyInstanceUID", "1.2.840.1234.07"),
        "uid_trailing_dot": assign("StudyInstanceUID", "1.2.840.1234."),
        "uid_empty_component": assign("StudyInstanceUID", "1.2..840.1234"),
        "uid_zero_component": assign("StudyInstanceUID", "1.2.840.0.1234"),
        "date_with_dash": assign("StudyDate", "2024-01-02"),
        "columns_as_ss": with_vr(0x00280011, "SS", 128),
        "patient_name_as_lo": with_vr(0x00100010, "LO", "Doe^John"),
        "empty_patient_name_as_lo": with_vr(0x00100010, "LO", None),
        "image_type_value_2": assign("ImageType", ["ORIGINAL", "OTHER", "AXIAL"]),
        "image_type_value_3": assign("ImageType", ["ORIGINAL", "PRIMARY", "OTHER"]),
        "short_pixel_data": short_pixel_data,
    },
    "MR": {"unchanged": lambda ds: None},
    "RS": {
        "unchanged": lambda ds: None,
        "roi_number_as_ds": roi_number_as_ds,
        "item_uid_leading_zero": item_uid("1.2.840.1234.05"),
    },
    "SR": {"unchanged": lambda ds: None, "basic_text": basic_text_sr},
}


def read(name):
    """A test file with a file meta group (rtstruct comes without one)."""
    ds = pydicom.dcmread(get_testdata_file(name), force=True)
    if "TransferSyntaxUID" not in getattr(ds, "file_meta", {}):
        ds.file_meta = FileMetaDataset()
        ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    return ds


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    warnings.simplefilter("ignore")
    for prefix, changes in CHANGES.items():
        for name, change in changes.items():
            ds = read(SOURCES[prefix])
            ds.is_implicit_VR, ds.is_little_endian = False, True
            change(ds)
            ds.preamble = b"\0" * 128
            ds.save_as(os.path.join(out, f"{prefix}_{name}.dcm"), write_like_original=False)


if __name__ == "__main__":
    main()
