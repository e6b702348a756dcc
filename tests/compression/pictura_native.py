#!/ usr / bin / env python3
"""Native test files for the codec-dispatcher interoperability tests.

  pictura_native.py make OUT ROWS COLUMNS SAMPLES BITS STORED SIGNED
      Writes an explicit VR little endian Secondary Capture file with one
      smooth frame (a wave with a little noise) within BITS STORED, two's
      complement when SIGNED is 1.
"""
import sys

import numpy
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def make(out, rows, columns, samples, bits, stored, signed):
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
    if signed:
        values -= (top + 1) // 2
    dtype = {(8, 0): numpy.uint8, (8, 1): numpy.int8, (16, 0): numpy.uint16,
             (16, 1): numpy.int16}[(bits, signed)]
    ds.PixelData = values.astype(dtype).astype(numpy.dtype(dtype).newbyteorder("<")).tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(out, write_like_original=False)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], *[int(v) for v in sys.argv[3:9]])
    else:
        sys.exit(2)
