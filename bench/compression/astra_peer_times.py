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
import os
import sys
import tempfile

from peer_times import ours_per_frame, report, smooth_frame, timed, write_dicom


def write_pgm(path, frame):
    with open(path, "wb") as out:
        out.write(b"P5\n%d %d\n4095\n" % (frame.shape[1], frame.shape[0]))
        out.write(frame.astype(">u2").tobytes())


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 32
    ours = ours_per_frame(sys.argv[2] if len(sys.argv) > 2 else None)
    frame = smooth_frame(12)
    with tempfile.TemporaryDirectory() as folder:
        pgm, j2k_lossless, j2k_lossy = (os.path.join(folder, name) for name in ("pgm", "j", "jl"))
        for name in (pgm, j2k_lossless, j2k_lossy):
            os.mkdir(name)
        for n in range(frames):
            write_pgm(os.path.join(pgm, "f%03d.pgm" % n), frame)
        native = os.path.join(folder, "native.dcm")
        write_dicom(native, frame, frames, 12)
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
        report(frames, start_up, timings, ours)


if __name__ == "__main__":
    main()
