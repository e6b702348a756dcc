#!/usr/bin/env python3
"""The 640-frame encapsulated file of frames_bench.cpp, and pydicom reading
its frames with generate_pixel_data_frame.

  frames_bench.py make PATH    writes the file: 640 frames of 64 KiB, one
                               fragment each, with a basic offset table
  frames_bench.py time PATH    prints pydicom's CPU seconds for one pass
                               over every frame (the file read before)
  frames_bench.py encapsulate FRAMES BYTES
                               prints pydicom's CPU seconds to encapsulate
                               FRAMES frames of BYTES bytes, one fragment
                               each, with a basic offset table
"""
import struct
import sys
import time

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import RLELossless

FRAMES = 640
FRAME_BYTES = 64 * 1024


def make(path):
    frames = [bytes((n + i) & 0xFF for i in range(256)) * (FRAME_BYTES // 256)
              for n in range(FRAMES)]
    offsets, at = [], 0
    for frame in frames:
        offsets.append(at)
        at += 8 + len(frame)
    value = b"".join([struct.pack("<HHI", 0xFFFE, 0xE000, 4 * FRAMES),
                      struct.pack("<%dI" % FRAMES, *offsets)]
                     + [struct.pack("<HHI", 0xFFFE, 0xE000, len(f)) + f for f in frames])
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7.2"
    ds.SOPInstanceUID = "2.25.640"
    ds.Rows, ds.Columns = 256, 256
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.NumberOfFrames = FRAMES
    ds.add_new(0x7FE00010, "OB", value)
    ds["PixelData"].is_undefined_length = True  # pydicom adds the delimiter
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = RLELossless
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.preamble = b"\0" * 128
    ds.save_as(path, write_like_original=False)


def cpu_seconds(path):
    ds = pydicom.dcmread(path)
    data = ds.PixelData
    start = time.process_time()
    total = sum(len(f) for f in generate_pixel_data_frame(data, FRAMES))
    seconds = time.process_time() - start
    assert total == FRAMES * FRAME_BYTES, total
    return seconds


def encapsulate_seconds(count, size):
    frames = [bytes([7]) * size for _ in range(count)]
    start = time.process_time()
    value = encapsulate(frames, fragments_per_frame=1, has_bot=True)
    seconds = time.process_time() - start
    assert len(value) == 8 + 4 * count + count * (8 + size), len(value)
    return seconds


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "encapsulate":
        print("%.6f" % encapsulate_seconds(int(sys.argv[2]), int(sys.argv[3])))
    else:
        print("%.6f" % cpu_seconds(sys.argv[2]))
