#!/usr/bin/env python3
"""CPU time per frame of OpenJPEG's and GDCM's command-line tools on the
frame the codec benchmark codes (512 x 512, 12 bits stored in 16), for the
ratios against the JPEG 2000 library's Astra_* cases of qv_bench_compression.

  astra_peer_times.py [FRAMES] [BENCH_JSON]

FRAMES copies of the frame (default 32) go through each tool in one run, so
that the tools' start-up weighs little: opj_compress / opj_decompress over a
folder of PGM files, gdcmconv over one multi-frame Part 10 file.  With
BENCH_JSON (the output of qv_bench_compression --benchmark_format=json
--benchmark_filter='Astra|Bare'), each line also gives our time per frame
over the tool's (below 1: we are faster).  Run it on a quiet core, e.g.
taskset -c 5 nice -n 10.
"""
import json
import math
import os
import resource
import subprocess
import sys
import tempfile

import numpy
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SIDE = 512


def smooth_frame():
    """The benchmark's 12-bit frame (smoothFrame in pictura_bench.cpp)."""
    y, x = numpy.mgrid[0:SIDE, 0:SIDE]
    wave = (0.5 + 0.35 * numpy.sin(x * 0.05) * numpy.cos(y * 0.03)) * 4095
    return (wave.astype(numpy.int64) + (x * 7 + y * 13) % 5).astype(numpy.uint16)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(arguments, check=True):
    before = children_cpu()
    subprocess.run(arguments, check=check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return children_cpu() - before


def write_pgm(path, frame):
    with open(path, "wb") as out:
        out.write(b"P5\n%d %d\n4095\n" % (SIDE, SIDE))
        out.write(frame.astype(">u2").tobytes())


def write_dicom(path, frame, frames):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows = ds.Columns = SIDE
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.NumberOfFrames = frames
    ds.PixelData = numpy.tile(frame, (frames, 1, 1)).astype("<u2").tobytes()
    ds.save_as(path, write_like_original=False)


def ours_per_frame(bench_json):
    """Our and the bare library's CPU seconds per frame by case name."""
    if bench_json is None:
        return {}
    with open(bench_json) as source:
        runs = json.load(source)["benchmarks"]
    return {run["name"]: run["cpu_time"] * {"us": 1e-6, "ms": 1e-3, "ns": 1e-9}[run["time_unit"]]
            for run in runs}


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 32
    ours = ours_per_frame(sys.argv[2] if len(sys.argv) > 2 else None)
    frame = smooth_frame()
    with tempfile.TemporaryDirectory() as folder:
        pgm, j2k_lossless, j2k_lossy = (os.path.join(folder, name) for name in ("pgm", "j", "jl"))
        for name in (pgm, j2k_lossless, j2k_lossy):
            os.mkdir(name)
        for n in range(frames):
            write_pgm(os.path.join(pgm, "f%03d.pgm" % n), frame)
        native = os.path.join(folder, "native.dcm")
        write_dicom(native, frame, frames)
        # opj_compress writes next to its inputs: each run's output is moved
        # to a folder of its own, which opj_decompress then reads.
        def opj_compress(target, *options):
            seconds = timed(["opj_compress", "-ImgDir", pgm, "-OutFor", "J2K", *options])
            for name in os.listdir(pgm):
                if name.endswith(".J2K"):
                    os.rename(os.path.join(pgm, name), os.path.join(target, name))
            return seconds

        timings = [
            ("opj_compress lossless", "Astra_Compress/J2kLossless",
             opj_compress(j2k_lossless)),
            ("opj_decompress lossless", "Astra_Decompress/J2kLossless",
             timed(["opj_decompress", "-ImgDir", j2k_lossless, "-OutFor", "PGM"])),
            ("opj_compress -r 10 -I", "Astra_Compress/J2kLossy",
             opj_compress(j2k_lossy, "-r", "10", "-I")),
            ("opj_decompress lossy", "Astra_Decompress/J2kLossy",
             timed(["opj_decompress", "-ImgDir", j2k_lossy, "-OutFor", "PGM"])),
        ]
        gdcm_lossless = os.path.join(folder, "gdcm_j2k.dcm")
        gdcm_lossy = os.path.join(folder, "gdcm_j2k_lossy.dcm")
        timings += [
            ("gdcmconv --j2k", "Astra_Compress/J2kLossless",
             timed(["gdcmconv", "--j2k", native, gdcm_lossless])),
            ("gdcmconv --raw (lossless)", "Astra_Decompress/J2kLossless",
             timed(["gdcmconv", "--raw", gdcm_lossless, os.path.join(folder, "raw1.dcm")])),
            ("gdcmconv --j2k --lossy -r 10", "Astra_Compress/J2kLossy",
             timed(["gdcmconv", "--j2k", "--lossy", "-r", "10", native, gdcm_lossy])),
            ("gdcmconv --raw (lossy)", "Astra_Decompress/J2kLossy",
             timed(["gdcmconv", "--raw", gdcm_lossy, os.path.join(folder, "raw2.dcm")])),
        ]
        start_up = timed(["opj_decompress", "-h"], False) + timed(["gdcmconv", "--version"], False)
        print("frames %d; start-up of both tools %.1f ms" % (frames, start_up * 1e3))
        for label, case, total in timings:
            seconds = total / frames
            line = "%-30s %8.2f ms/frame" % (label, seconds * 1e3)
            if case in ours and not math.isclose(seconds, 0):
                line += "   ours %8.2f ms/frame   ours/tool %.2f" % (ours[case] * 1e3,
                                                                    ours[case] / seconds)
            print(line)


if __name__ == "__main__":
    main()
