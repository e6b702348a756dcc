#!/usr/bin/env python3
"""Seeds of fuzz_pictura_decoder: first frames of pydicom's compressed test
files, each behind the two bytes of opcode/layout and piece size.

  make_pictura_decoder_corpus.py OUTDIR
"""
import os
import sys

import pydicom
from pydicom.encaps import generate_pixel_data_frame

FILES = {
    # name: (opcode bits, layout bits)
    "JPEG-lossy.dcm": (0, 0x10),
    "SC_rgb_dcmtk_+eb+cr.dcm": (0, 0x04),
    "JPEG-LL.dcm": (1, 0x10),
    "MR_small_jpeg_ls_lossless.dcm": (2, 0x18),
    "MR_small_jp2klossless.dcm": (3, 0x18),
    "emri_small_jpeg_2k_lossless.dcm": (3, 0x10),
}

base = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, (opcode, layout) in FILES.items():
    path = os.path.join(base, name)
    if not os.path.exists(path):
        continue
    ds = pydicom.dcmread(path)
    count = int(getattr(ds, "NumberOfFrames", 1) or 1)
    frame = next(generate_pixel_data_frame(ds.PixelData, count))
    if len(frame) > 40000:
        continue
    for piece in (0, 7):
        with open(os.path.join(out, "%s.%d" % (name, piece)), "wb") as f:
            f.write(bytes([opcode | layout, piece]) + frame)
