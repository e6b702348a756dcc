#!/usr/bin/env python3
"""pydicom's frames of a file's pixel data, for the frame getters' tests.

  pydicom_frames.py frames FILE OUTDIR
      Writes OUTDIR/N.bin for each frame N: encapsulated frames as
      generate_pixel_data_frame gives them, native frames as slices of
      PixelData (Bits Allocated 1: pack_bits of each pixel_array frame).
      Prints "FRAMES HAS_TABLE OFFSET..." (get_frame_offsets; "- -" for
      native data).
  pydicom_frames.py make-native OUT ROWS COLUMNS SAMPLES BITS FRAMES
      Writes an explicit VR little endian Secondary Capture file of that
      geometry with pseudo-random pixels (Bits Allocated 1: packed bits).
"""
import os
import sys

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_frame, get_frame_offsets
from pydicom.filebase import DicomBytesIO
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def frame_count(ds):
    return int(getattr(ds, "NumberOfFrames", 1) or 1)


def frames(path, outdir):
    ds = pydicom.dcmread(path)
    count = frame_count(ds)
    os.makedirs(outdir, exist_ok=True)
    if ds.file_meta.TransferSyntaxUID.is_encapsulated:
        fp = DicomBytesIO(ds.PixelData)
        fp.is_little_endian = True
        has_table, offsets = get_frame_offsets(fp)
        out = list(generate_pixel_data_frame(ds.PixelData, count))
        header = f"{len(out)} {int(has_table)} " + " ".join(str(o) for o in offsets)
    else:
        out = []
        if ds.BitsAllocated == 1:
            array = ds.pixel_array
            if count == 1:
                array = array[numpy.newaxis]
            out = [pack_bits(array[n]) for n in range(count)]
        else:
            samples = 2 if ds.PhotometricInterpretation.startswith("YBR_FULL_422") \
                else ds.SamplesPerPixel
            size = ds.Rows * ds.Columns * samples * ((ds.BitsAllocated + 7) // 8)
            data = ds.PixelData
            out = [data[n * size:(n + 1) * size] for n in range(count)]
        header = f"{len(out)} - -"
    for n, data in enumerate(out):
        with open(os.path.join(outdir, f"{n}.bin"), "wb") as f:
            f.write(data)
    print(header)


def make_native(out, rows, columns, samples, bits, count):
    rng = numpy.random.default_rng(rows * 31 + columns * 7 + bits + count)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.Modality = "OT"
    ds.ConversionType = "WSD"
    ds.PatientName = "Frames^Test"
    ds.PatientID = "FRAMES"
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, columns, samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    if count > 1:
        ds.NumberOfFrames = count
    pixels = rows * columns * samples * count
    if bits == 1:
        ds.PixelData = pack_bits(rng.integers(0, 2, pixels, dtype=numpy.uint8))
    else:
        dtype = numpy.uint8 if bits == 8 else numpy.uint16
        # Smooth images compress the way real ones do.
        ramp = (numpy.arange(pixels) // 3 % (1 << min(bits, 12))).astype(dtype)
        noise = rng.integers(0, 4, pixels).astype(dtype)
        ds.PixelData = (ramp + noise).astype(dtype).tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(out, write_like_original=False)


if __name__ == "__main__":
    if sys.argv[1] == "frames":
        frames(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "make-native":
        make_native(sys.argv[2], *[int(v) for v in sys.argv[3:8]])
    else:
        sys.exit(2)
