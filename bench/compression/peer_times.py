"""What the peer-tool timing scripts share: the codec benchmark's frame
(smoothFrame in pictura_bench.cpp), a multi-frame Part 10 file of it, the
CPU time of a child process, our CPU time per frame from the benchmark's
JSON output, and the report (our time per frame over the tool's, below 1:
we are faster).  The tools' figures include their start-up and file I/O,
which FRAMES copies of the frame per run make small.
"""
import json
import math
import resource
import subprocess

import numpy
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SIDE = 512


def smooth_frame(bits):
    """The benchmark's frame: 8 bits in one byte, or 12 bits in two."""
    top = 255 if bits == 8 else 4095
    y, x = numpy.mgrid[0:SIDE, 0:SIDE]
    wave = (0.5 + 0.35 * numpy.sin(x * 0.05) * numpy.cos(y * 0.03)) * top
    values = wave.astype(numpy.int64) + (x * 7 + y * 13) % 5
    return values.astype(numpy.uint8 if bits == 8 else numpy.uint16)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(arguments, check=True):
    """CPU seconds (user + system) of one run of a tool."""
    before = children_cpu()
    subprocess.run(arguments, check=check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return children_cpu() - before


def write_dicom(path, frame, frames, bits):
    """An explicit VR little endian grey Secondary Capture file: `frames`
    copies of `frame`, `bits` stored."""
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
    ds.BitsAllocated = 8 if bits == 8 else 16
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ds.NumberOfFrames = frames
    dtype = "u1" if bits == 8 else "<u2"
    ds.PixelData = numpy.tile(frame, (frames, 1, 1)).astype(dtype).tobytes()
    ds.save_as(path, write_like_original=False)


def ours_per_frame(bench_json):
    """CPU seconds per frame of each benchmark case, by name."""
    if bench_json is None:
        return {}
    with open(bench_json) as source:
        runs = json.load(source)["benchmarks"]
    return {run["name"]: run["cpu_time"] * {"us": 1e-6, "ms": 1e-3, "ns": 1e-9}[run["time_unit"]]
            for run in runs}


def report(frames, start_up, timings, ours):
    """One line per (label, benchmark case, total tool seconds)."""
    print("frames %d; start-up of the tools %.1f ms" % (frames, start_up * 1e3))
    for label, case, total in timings:
        seconds = total / frames
        line = "%-34s %8.2f ms/frame" % (label, seconds * 1e3)
        if case in ours and not math.isclose(seconds, 0):
            line += "   ours %8.2f ms/frame   ours/tool %.2f" % (ours[case] * 1e3,
                                                                ours[case] / seconds)
        print(line)
