#!/usr/bin/env python3
"""Writes the files of the dciodvfy agreement test: pydicom's CT_small,
MR_small and SC_rgb_small_odd as they are, and copies that each change one
thing (an attribute removed or emptied, a wrong enumerated value or defined
term, two values for Modality, a date with "-").  The attributes changed are
unconditional in the shipped message information of each class.

  make_dciodvfy_files.py OUTDIR

Each file is OUTDIR/<source>_<change>.dcm; the unchanged ones are
<source>_unchanged.dcm."""
import os
import sys
import warnings

import pydicom
from pydicom.data import get_testdata_file

SOURCES = {"CT": "CT_small.dcm", "MR": "MR_small.dcm", "SC": "SC_rgb_small_odd.dcm"}


def remove(keyword):
    return lambda ds: delattr(ds, keyword)


def empty(keyword):
    def change(ds):
        ds[keyword].value = None
    return change


def assign(keyword, value):
    return lambda ds: setattr(ds, keyword, value)


CHANGES = {
    "unchanged": lambda ds: None,
    "no_rows": remove("Rows"),
    "empty_rows": empty("Rows"),
    "no_patient_id": remove("PatientID"),
    "photometric_interpretation": assign("PhotometricInterpretation", "MONOCHROME3"),
    "patient_sex": assign("PatientSex", "X"),
    "defined_term": {"CT": assign("VOILUTFunction", "XX"), "MR": assign("SequenceVariant", "XX"),
                     "SC": assign("ConversionType", "XX")},
    "two_modalities": assign("Modality", ["CT", "MR"]),
    "study_date_with_dash": assign("StudyDate", "2004-01-01"),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    warnings.simplefilter("ignore")
    for prefix, name in SOURCES.items():
        for change_name, change in CHANGES.items():
            ds = pydicom.dcmread(get_testdata_file(name))
            (change[prefix] if isinstance(change, dict) else change)(ds)
            ds.save_as(os.path.join(out, f"{prefix}_{change_name}.dcm"))


if __name__ == "__main__":
    main()
