#!/usr/bin/env python3
"""Seeds of fuzz_pictura_decoder, each behind the six bytes of
opcode/layout, piece size and the rows and columns expected:

- first frames of pydicom's compressed test files, expecting their size;
- hand-built headers declaring frames far larger than the size expected
  (only a header, a few bytes of data and the end marker), which the
  dispatcher must refuse before allocating anything for them.

  make_pictura_decoder_corpus.py OUTDIR
"""
import os
import struct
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


def seed(opcode_layout, piece, rows, columns, codestream):
    return bytes([opcode_layout, piece]) + struct.pack("<HH", rows, columns) + codestream


def jpeg_declaring(sof, precision, rows, columns, components):
    """SOI, for JPEG a quantisation table and one-code DC and AC Huffman
    tables, the frame header, a scan over every component, 32 bytes of data
    and EOI."""
    b = b"\xff\xd8"
    if sof != 0xF7:
        b += b"\xff\xdb\x00\x43\x00" + b"\x01" * 64
        for table in (0x00, 0x10):
            b += bytes([0xFF, 0xC4, 0x00, 0x14, table, 1]) + b"\x00" * 15 + b"\x00"
    b += bytes([0xFF, sof]) + struct.pack(">HBHHB", 8 + 3 * components, precision, rows,
                                          columns, components)
    for c in range(1, components + 1):
        b += bytes([c, 0x11, 0])
    b += b"\xff\xda" + struct.pack(">HB", 6 + 2 * components, components)
    for c in range(1, components + 1):
        b += bytes([c, 0])
    if sof == 0xF7:
        b += bytes([0, 2 if components > 1 else 0, 0])
    elif sof == 0xC3:
        b += bytes([1, 0, 0])
    else:
        b += bytes([0, 0 if sof == 0xC2 else 63, 0])
    return b + b"\x00" * 32 + b"\xff\xd9"


def j2k_declaring(rows, columns, components, precision, tile):
    """SIZ, a reversible COD and QCD, one tile-part running to EOC."""
    b = b"\xff\x4f\xff\x51" + struct.pack(">HH", 38 + 3 * components, 0)
    b += struct.pack(">8I", columns, rows, 0, 0, tile, tile, 0, 0)
    b += struct.pack(">H", components) + bytes([precision - 1, 1, 1]) * components
    b += bytes([0xFF, 0x52, 0x00, 0x0C, 0, 0, 0x00, 0x01, 0, 5, 4, 4, 0, 1])
    b += bytes([0xFF, 0x5C, 0x00, 0x13, 0x40]) + b"\x48" * 16
    b += bytes([0xFF, 0x90, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x93])
    return b + b"\x00" * 32 + b"\xff\xd9"


def jp2_around(codestream, rows, columns, components, xml=b"", palette_columns=0):
    """Signature, file type, header (with a one-entry palette of
    `palette_columns` columns and its component mapping when asked), an XML
    box holding `xml` when it is not empty, and the codestream box."""
    palette = b""
    if palette_columns:
        palette = struct.pack(">I", 11 + 2 * palette_columns) + b"pclr"
        palette += struct.pack(">HB", 1, palette_columns) + b"\x07" * palette_columns
        palette += b"\x00" * palette_columns
        palette += struct.pack(">I", 8 + 4 * palette_columns) + b"cmap"
        palette += b"".join(bytes([0, 0, 1, c]) for c in range(palette_columns))
    b = b"\x00\x00\x00\x0cjP  \r\n\x87\n"
    b += b"\x00\x00\x00\x14ftypjp2 \x00\x00\x00\x00jp2 "
    b += struct.pack(">I", 45 + len(palette)) + b"jp2h\x00\x00\x00\x16ihdr"
    b += struct.pack(">IIH", rows, columns, components) + bytes([7, 7, 0, 0])
    b += b"\x00\x00\x00\x0fcolr\x01\x00\x00" + struct.pack(">I", 16 if components == 3 else 17)
    b += palette
    if xml:
        b += struct.pack(">I", 8 + len(xml)) + b"xml " + xml
    return b + struct.pack(">I", 8 + len(codestream)) + b"jp2c" + codestream


def jp2_siz_outside_its_codestream_box():
    """A JP2 file whose codestream declares 65535 x 65535, with a 64 x 48
    SIZ in an XML box before it."""
    return jp2_around(j2k_declaring(65535, 65535, 1, 8, 65535), 65535, 65535, 1,
                      j2k_declaring(48, 64, 1, 8, 64))


# name: (opcode bits | layout bits, codestream); 64 x 48 expected.
HOSTILE = {
    "hostile_jpegls_rgb_65535x65535x3_16bit": (2 | 0x04, jpeg_declaring(0xF7, 16, 65535, 65535, 3)),
    "hostile_jpegls_grey16_16960x6948": (2 | 0x10, jpeg_declaring(0xF7, 16, 6948, 16960, 1)),
    "hostile_baseline_grey_65500x65500": (0, jpeg_declaring(0xC0, 8, 65500, 65500, 1)),
    "hostile_progressive_rgb_65500x65500": (0 | 0x04, jpeg_declaring(0xC2, 8, 65500, 65500, 3)),
    "hostile_extended_grey12_65500x65500": (0 | 0x10, jpeg_declaring(0xC1, 12, 65500, 65500, 1)),
    "hostile_lossless_grey16_65500x65500": (1 | 0x10, jpeg_declaring(0xC3, 16, 65500, 65500, 1)),
    "hostile_j2k_grey16_65535x65535": (3 | 0x10, j2k_declaring(65535, 65535, 1, 16, 65535)),
    "hostile_j2k_rgb_65025_tiles": (3 | 0x04, j2k_declaring(65535, 65535, 3, 8, 257)),
    "hostile_j2k_huge_siz": (3, j2k_declaring(0x7FFFFFFF, 0x7FFFFFFF, 1, 8, 0x7FFFFFFF)),
    "hostile_jp2_rgb_65535x65535": (
        3 | 0x04, jp2_around(j2k_declaring(65535, 65535, 3, 8, 65535), 65535, 65535, 3)),
    "hostile_jp2_siz_outside_its_codestream_box": (3, jp2_siz_outside_its_codestream_box()),
    "hostile_jp2_palette_of_255_columns": (
        3, jp2_around(j2k_declaring(48, 64, 1, 8, 64), 48, 64, 1, palette_columns=255)),
}


def first_frames(names):
    """(name, dataset, first frame) of each of pydicom's test files named
    that is installed and whose first frame is at most 40,000 bytes."""
    base = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
    for name in names:
        path = os.path.join(base, name)
        if not os.path.exists(path):
            continue
        ds = pydicom.dcmread(path)
        count = int(getattr(ds, "NumberOfFrames", 1) or 1)
        frame = next(generate_pixel_data_frame(ds.PixelData, count))
        if len(frame) <= 40000:
            yield name, ds, frame


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, ds, frame in first_frames(FILES):
        opcode, layout = FILES[name]
        for piece in (0, 7):
            with open(os.path.join(out, "%s.%d" % (name, piece)), "wb") as f:
                f.write(seed(opcode | layout, piece, ds.Rows, ds.Columns, frame))
    for name, (bits, codestream) in HOSTILE.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed(bits, 0, 48, 64, codestream))


if __name__ == "__main__":
    main()
