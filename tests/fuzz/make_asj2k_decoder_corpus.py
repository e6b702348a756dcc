#!/usr/bin/env python3
"""Seeds of fuzz_asj2k_decoder: first frames of pydicom's compressed test
files, a native YBR_FULL_422 file and a JP2 file whose codestream declares
65535 x 65535 behind a 64 x 48 SIZ in an earlier box, each behind the byte
of input form.

  make_asj2k_decoder_corpus.py OUTDIR
"""
import os
import sys

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pictura_decoder_corpus import (  # noqa: E402
    first_frames,
    jp2_siz_outside_its_codestream_box,
)

FRAMES = {
    # name: form bits (0 JPEG, 1 JPEG 2000, 2 found from the bytes; 4 planar, 8 wide)
    "JPEG-lossy.dcm": 0x08,
    "SC_rgb_dcmtk_+eb+cr.dcm": 0x04,
    "JPEG-LL.dcm": 0x0A,
    "MR_small_jp2klossless.dcm": 0x09,
    "emri_small_jpeg_2k_lossless.dcm": 0x02,
    "GDCMJ2K_TextGBR.dcm": 0x05,
}
FILES = {"SC_ybr_full_422_uncompressed.dcm": 0x03}

base = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, _, frame in first_frames(FRAMES):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([FRAMES[name]]) + frame)
for name, form in FILES.items():
    path = os.path.join(base, name)
    if os.path.exists(path):
        with open(path, "rb") as src, open(os.path.join(out, name), "wb") as f:
            f.write(bytes([form]) + src.read())
with open(os.path.join(out, "hostile_jp2_siz_outside_its_codestream_box"), "wb") as f:
    f.write(bytes([0x01]) + jp2_siz_outside_its_codestream_box())
