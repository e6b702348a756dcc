#!/usr/bin/env python3
"""The data sets of json_bench.py written as files and converted to native
DICOM XML by dcm2xml (-nat +Eb), then the toolkit's native XML benchmark run
on the same data and the ratios printed.
Run by hand from the source folder:
  /usr/bin/python3 bench/conversions/xml_native_bench.py build/bench/qv_bench_conversions"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from json_bench import many_frames, many_numbers, timed, toolkit_times  # noqa: E402


def main():
    ours = toolkit_times(sys.argv[1], "XmlNative") if len(sys.argv) > 1 else {}
    with tempfile.TemporaryDirectory() as folder:
        for name, build, suffix in (("numbers", many_numbers, "Numbers"),
                                    ("frames", many_frames, "Frames")):
            path = os.path.join(folder, name + ".dcm")
            build().save_as(path, write_like_original=False)
            seconds, _ = timed(lambda: subprocess.run(
                ["dcm2xml", "-nat", "+Eb", path, os.path.join(folder, name + ".xml")],
                check=True))
            print(name)
            print("    dcm2xml -nat +Eb   %7.3f s" % seconds)
            write = ours.get("XmlNativeWrite%s/real_time" % suffix)
            if write is not None:
                print("    toolkit write      %7.3f s  %5.1fx dcm2xml" % (write, seconds / write))
            read = ours.get("XmlNativeRead%s/real_time" % suffix)
            if read is not None:
                print("    toolkit read       %7.3f s" % read)


if __name__ == "__main__":
    main()
