#!/usr/bin/env python3
"""Native test files for the codec-dispatcher interoperability tests.

  pictura_native.py make OUT ROWS COLUMNS SAMPLES BITS STORED SIGNED [noise]
      Writes an explicit VR little endian Secondary Capture file with one
      smooth frame (a wave with a little noise) within BITS STORED, two's
      complement when SIGNED is 1; with "noise", every sample is drawn at
      random over the whole range (a frame no codec can make smaller).
  pictura_native.py opj-encode IN OUT, pictura_native.py opj-encode-rRATIO IN OUT
      Compresses IN's frame with OpenJPEG's opj_compress (reversible, or to
      RATIO:1 with the 9/7 wavelet) into a JPEG 2000 file OUT.
  pictura_native.py opj-decode IN OUT
      Decompresses IN's first JPEG 2000 frame with opj_decompress into an
      explicit VR little endian file OUT (Pixel Data last).
  pictura_native.py label FILE
      Prints FILE's Photometric Interpretation as pydicom reads it.
"""
import os
import subprocess
import sys
import tempfile

import numpy
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def make(out, rows, columns, samples, bits, stored, signed, noise=False):
    rng = numpy.random.default_rng(rows * 31 + columns * 7 + stored)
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
    ds.PatientName = "Codec^Test"
    ds.PatientID = "CODEC"
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, columns, samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = bits
    ds.BitsStored = stored
    ds.HighBit = stored - 1
    ds.PixelRepresentation = signed
    y, x, c = numpy.meshgrid(numpy.arange(rows), numpy.arange(columns), numpy.arange(samples),
                             indexing="ij")
    top = (1 << stored) - 1
    wave = 0.5 + 0.35 * numpy.sin(x * 0.11 + c) * numpy.cos(y * 0.07 - c)
    values = numpy.clip((wave * top).astype(numpy.int64) + rng.integers(-2, 3, wave.shape), 0, top)
    if noise:
        values = rng.integers(0, top + 1, wave.shape)
    if signed:
        values -= (top + 1) // 2
    dtype = {(8, 0): numpy.uint8, (8, 1): numpy.int8, (16, 0): numpy.uint16,
             (16, 1): numpy.int16}[(bits, signed)]
    ds.PixelData = values.astype(dtype).astype(numpy.dtype(dtype).newbyteorder("<")).tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(out, write_like_original=False)


def write_pnm(path, pixels, maxval):
    rows, columns = pixels.shape[0], pixels.shape[1]
    kind = b"P6" if pixels.ndim == 3 else b"P5"
    dtype = ">u2" if maxval > 255 else "u1"
    with open(path, "wb") as out:
        out.write(b"%s\n%d %d\n%d\n" % (kind, columns, rows, maxval))
        out.write(pixels.astype(dtype).tobytes())


def read_pnm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    columns, rows, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    samples = 3 if fields[0] == b"P6" else 1
    dtype = ">u2" if maxval > 255 else "u1"
    values = numpy.frombuffer(data, dtype=dtype, count=rows * columns * samples, offset=at)
    return values.reshape((rows, columns, samples) if samples == 3 else (rows, columns))


def opj_encode(source, out, ratio=None):
    import pydicom
    from pydicom.encaps import encapsulate
    ds = pydicom.dcmread(source)
    pixels = ds.pixel_array
    with tempfile.TemporaryDirectory() as work:
        pnm = os.path.join(work, "frame.ppm" if ds.SamplesPerPixel == 3 else "frame.pgm")
        write_pnm(pnm, pixels, (1 << ds.BitsStored) - 1)
        codestream = os.path.join(work, "frame.j2k")
        command = ["opj_compress", "-i", pnm, "-o", codestream]
        if ratio:
            command += ["-r", ratio, "-I"]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        frame = open(codestream, "rb").read()
    ds.PixelData = encapsulate([frame])
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"
    if ds.SamplesPerPixel == 3:
        ds.PhotometricInterpretation = "YBR_ICT" if ratio else "YBR_RCT"
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.91" if ratio else "1.2.840.10008.1.2.4.90"
    ds.is_implicit_VR = False
    ds.is_little_endian = True
    ds.save_as(out, write_like_original=False)


def opj_decode(source, out):
    import pydicom
    from pydicom.encaps import generate_pixel_data_frame
    ds = pydicom.dcmread(source)
    frame = next(generate_pixel_data_frame(ds.PixelData))
    with tempfile.TemporaryDirectory() as work:
        codestream = os.path.join(work, "frame.j2k")
        open(codestream, "wb").write(frame)
        pnm = os.path.join(work, "frame.ppm" if ds.SamplesPerPixel == 3 else "frame.pgm")
        subprocess.run(["opj_decompress", "-i", codestream, "-o", pnm], check=True,
                       stdout=subprocess.DEVNULL)
        pixels = read_pnm(pnm)
    dtype = "<u2" if ds.BitsAllocated == 16 else "u1"
    ds.PixelData = pixels.astype(dtype).tobytes()
    ds["PixelData"].VR = "OW" if ds.BitsAllocated == 16 else "OB"
    if ds.SamplesPerPixel == 3:
        ds.PhotometricInterpretation = "RGB"
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_implicit_VR = False
    ds.is_little_endian = True
    ds.save_as(out, write_like_original=False)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], *[int(v) for v in sys.argv[3:9]], noise="noise" in sys.argv[9:])
    elif sys.argv[1].startswith("opj-encode"):
        ratio = sys.argv[1].partition("-r")[2] or None
        opj_encode(sys.argv[2], sys.argv[3], ratio)
    elif sys.argv[1] == "opj-decode":
        opj_decode(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "label":
        import pydicom
        print(pydicom.dcmread(sys.argv[2], stop_before_pixels=True).PhotometricInterpretation)
    else:
        sys.exit(2)
