#!/usr/bin/env python3
"""Native frames of a file as pydicom decodes them, for the RLE tests.

  pydicom_native.py native FILE OUTDIR [PLANAR]
      Writes OUTDIR/N.bin for each frame N: pydicom's pixel_array of the
      frame as little-endian bytes, laid out as PLANAR or else the file's
      Planar Configuration says.  Prints the frame count.
  pydicom_native.py compress FILE OUT
      Writes FILE compressed to RLE Lossless by pydicom's own encoder.
  pydicom_native.py jobs JOBFILE
      Runs each line of JOBFILE (one of the commands above, or make-native
      of ../objects/pydicom_frames.py, arguments separated by tabs) in this
      one process, in order; prints what each prints.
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


def run(args):
    if args[0] == "native":
        native(args[1], args[2], args[3] if len(args) > 3 else None)
    elif args[0] == "compress":
        compress(args[1], args[2])
    elif args[0] == "make-native":
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "objects"))
        from pydicom_frames import make_native

        make_native(args[1], *[int(v) for v in args[2:7]])
    else:
        sys.exit(2)


if __name__ == "__main__":
    if sys.argv[1] == "jobs":
        with open(sys.argv[2]) as jobs:
            for line in jobs:
                if line.strip():
                    run(line.rstrip("\n").split("\t"))
    else:
        run(sys.argv[1:])
