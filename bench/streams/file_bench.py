#!/usr/bin/env python3
"""The files of file_bench.cpp (a 512x512 16-bit CT image and 100 frames of
1024x1024 16-bit samples, explicit VR little endian) written and read by
pydicom (dcmwrite; dcmread with bytes(ds.PixelData)) and read by dcmtk
(dcmconv to /dev/null, dcmdump -q), in MB/s of the file (1 MB = 2^20
bytes).  Run by hand: /usr/bin/python3 file_bench.py"""
import os
import random
import shutil
import subprocess
import tempfile
import time

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian


def image(rows, columns, frames):
    ds = Dataset()
    sop_class = "1.2.840.10008.5.1.4.1.1.2.1" if frames > 1 else "1.2.840.10008.5.1.4.1.1.2"
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = sop_class
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1125.1.1"
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.ImplementationClassUID = "1.2.826.0.1.3680043.2.1125.99"
    ds.file_meta.ImplementationVersionName = "QVBENCH"
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = "1.2.826.0.1.3680043.2.1125.1.1"
    ds.Modality = "CT"
    ds.PatientName = "Bench^File"
    ds.PatientID = "BENCH1"
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.2.1125.1.2"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.2.1125.1.3"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.Rows = rows
    ds.Columns = columns
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    rng = random.Random(1)
    frame = bytes(rng.getrandbits(8) & (0x0F if i % 2 else 0xFF) for i in range(rows * columns * 2))
    ds.PixelData = frame * frames
    ds["PixelData"].VR = "OW"
    return ds


def best_of(repeats, work):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def report(name, seconds, size):
    print("%-44s %10.2f ms %10.1f MB/s" % (name, seconds * 1000, size / seconds / (1 << 20)))


def main():
    folder = tempfile.mkdtemp(prefix="qv_file_bench_")
    try:
        for name, (rows, columns, frames), repeats in (("CT 512x512", (512, 512, 1), 20),
                                                        ("100 frames 1024x1024", (1024, 1024, 100), 3)):
            ds = image(rows, columns, frames)
            path = os.path.join(folder, "bench.dcm")
            seconds = best_of(repeats, lambda: ds.save_as(path, write_like_original=False))
            size = os.path.getsize(path)
            report("pydicom write %s" % name, seconds, size)

            def read():
                read_ds = pydicom.dcmread(path)
                return bytes(read_ds.PixelData)
            report("pydicom read %s" % name, best_of(repeats, read), size)
            if shutil.which("dcmconv"):
                convert = ["dcmconv", "+te", path, os.devnull]
                report("dcmtk dcmconv %s" % name,
                       best_of(repeats, lambda: subprocess.run(convert, check=True)), size)
            if shutil.which("dcmdump"):
                dump = ["dcmdump", "-q", path]
                report("dcmtk dcmdump -q %s" % name,
                       best_of(repeats, lambda: subprocess.run(dump, check=True,
                                                               stdout=subprocess.DEVNULL)), size)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
