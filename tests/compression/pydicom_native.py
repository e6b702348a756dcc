#!/usr/bin/env python3
"""Native frames of a file as pydicom decodes them, for the RLE tests.

  pydicom_native.py native FILE OUTDIR [PLANAR]
      Writes OUTDIR/N.bin for each frame N: pydicom's pixel_array of the
      frame as little-endian bytes, laid out as PLANAR or else the file's
      Planar Configuration says.  Prints the frame count.
  pydicom_native.py compress FILE OUT
      Writes FILE compressed to RLE Lossless by pydicom's own encoder.
"""
import os
import sys

import numpy
import pydicom
from pydicom.uid import RLELossless


def native(path, outdir, layout=None):
    ds = pydicom.dcmread(path)
    samples = int(ds.SamplesPerPixel)
    planar = int(getattr(ds, "PlanarConfiguration", 0) or 0) if layout is None else int(layout)
    count = int(getattr(ds, "NumberOfFrames", 1) or 1)
    pixels = ds.pixel_array
    if count == 1:
        pixels = pixels[numpy.newaxis, ...]
    os.makedirs(outdir, exist_ok=True)
    for n in range(count):
        frame = pixels[n]
        if samples > 1 and planar == 1:
            frame = numpy.moveaxis(frame, -1, 0)
        frame = numpy.ascontiguousarray(frame)
        data = frame.astype(frame.dtype.newbyteorder("<")).tobytes()
        with open(os.path.join(outdir, "%d.bin" % n), "wb") as f:
            f.write(data)
    print(count)


def compress(path, out):
    ds = pydicom.dcmread(path)
    ds.compress(RLELossless, encoding_plugin="pydicom")
    ds.save_as(out)


if __name__ == "__main__":
    if sys.argv[1] == "native":
        native(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "compress":
        compress(sys.argv[2], sys.argv[3])
    else:
        sys.exit(2)
