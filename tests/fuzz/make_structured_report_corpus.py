#!/usr/bin/env python3
"""Seeds of the structured-report fuzz target: the data sets of pydicom's
structured reports as raw streams, one with each byte order rule the target
reads (first byte 0: implicit VR little endian, 1: explicit VR little
endian).  Run by hand; the output is committed.

  make_structured_report_corpus.py OUTPUT_FOLDER
"""
import os
import sys

import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset

FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"


def stream(dataset, implicit):
    out = DicomBytesIO()
    out.is_little_endian = True
    out.is_implicit_VR = implicit
    write_dataset(out, dataset)
    return out.getvalue()


if __name__ == "__main__":
    folder = sys.argv[1]
    for name in ("test-SR.dcm", "reportsi.dcm"):
        dataset = pydicom.dcmread(os.path.join(FILES, name))
        for control, implicit in ((0, True), (1, False)):
            with open(os.path.join(folder, f"{name[:-4]}_{control}"), "wb") as seed:
                seed.write(bytes([control]) + stream(dataset, implicit))
