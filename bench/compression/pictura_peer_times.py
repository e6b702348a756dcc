#!/usr/bin/env python3
"""CPU time per frame of dcmtk's and GDCM's command-line codecs on the frames
the codec benchmark codes through the dispatcher (512 x 512 grey: 8 bits for
JPEG baseline, 12 bits stored in 16 for the others), for the
ratios against the Ours_* cases of qv_bench_compression.

  pictura_peer_times.py [FRAMES] [BENCH_JSON]

FRAMES copies of the frame (default 32) go through each tool in one run as
one multi-frame Part 10 file, so that the tools' start-up weighs little;
each decompressor reads its own compressor's file.  Lossy JPEG is coded at
our quality for the default factors (88), near-lossless JPEG-LS at our NEAR
(10).  With BENCH_JSON (the output of
qv_bench_compression --benchmark_format=json --benchmark_filter='Bare|Ours'),
each line also gives our time per frame over the tool's (below 1: we are
faster).  Run it on a quiet core, e.g. taskset -c 5 nice -n 10.
"""
import os
import sys
import tempfile

from peer_times import ours_per_frame, report, smooth_frame, timed, write_dicom

# (label, compressor command, decompressor command, frame bits, benchmark name)
PAIRS = [
    ("dcmcjpeg +eb +q 88", ["dcmcjpeg", "+eb", "+q", "88"], ["dcmdjpeg"], 8, "JpegBaseline"),
    ("gdcmconv --jpeg --lossy -q 88", ["gdcmconv", "--jpeg", "--lossy", "-q", "88"],
     ["gdcmconv", "--raw"], 8, "JpegBaseline"),
    ("dcmcjpeg +ee +q 88", ["dcmcjpeg", "+ee", "+q", "88"], ["dcmdjpeg"], 12, "JpegExtended"),
    ("dcmcjpeg +e1", ["dcmcjpeg", "+e1"], ["dcmdjpeg"], 12, "JpegLossless"),
    ("gdcmconv --jpeg", ["gdcmconv", "--jpeg"], ["gdcmconv", "--raw"], 12, "JpegLossless"),
    ("dcmcjpls", ["dcmcjpls"], ["dcmdjpls"], 12, "JpegLs"),
    ("dcmcjpls +en +md 10", ["dcmcjpls", "+en", "+md", "10"], ["dcmdjpls"], 12, "JpegLsNear"),
    ("gdcmconv --jpegls", ["gdcmconv", "--jpegls"], ["gdcmconv", "--raw"], 12, "JpegLs"),
    ("gdcmconv --j2k", ["gdcmconv", "--j2k"], ["gdcmconv", "--raw"], 12, "J2kLossless"),
]


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 32
    ours = ours_per_frame(sys.argv[2] if len(sys.argv) > 2 else None)
    timings = []
    with tempfile.TemporaryDirectory() as folder:
        natives = {}
        for bits in (8, 12):
            natives[bits] = os.path.join(folder, "native%d.dcm" % bits)
            write_dicom(natives[bits], smooth_frame(bits), frames, bits)
        for n, (label, compress, decompress, bits, case) in enumerate(PAIRS):
            encoded = os.path.join(folder, "encoded%d.dcm" % n)
            decoded = os.path.join(folder, "decoded%d.dcm" % n)
            timings.append((label, "Ours_Compress/" + case,
                            timed(compress + [natives[bits], encoded])))
            timings.append(("  " + " ".join(decompress), "Ours_Decompress/" + case,
                            timed(decompress + [encoded, decoded])))
        start_up = (timed(["dcmdjpeg", "--version"], False) +
                    timed(["gdcmconv", "--version"], False))
    report(frames, start_up, timings, ours)


if __name__ == "__main__":
    main()
