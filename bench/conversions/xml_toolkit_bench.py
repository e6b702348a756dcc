#!/usr/bin/env python3
"""The data sets of json_bench.py written as files and converted to XML in
dcmtk's own format by dcm2xml (+Wb, binary values as Base64) and to the
toolkit's XML format by qv3conv -x, then the toolkit XML benchmark run on the
same data and the ratios printed.
Run by hand from the source folder, TARN_INI set:
  /usr/bin/python3 bench/conversions/xml_toolkit_bench.py build/bench/qv_bench_conversions \\
      build/qv3autil/qv3conv/qv3conv"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from json_bench import many_frames, many_numbers, timed, toolkit_times  # noqa: E402


def main():
    ours = toolkit_times(sys.argv[1], "XmlToolkit") if len(sys.argv) > 1 else {}
    qv3conv = sys.argv[2] if len(sys.argv) > 2 else None
    with tempfile.TemporaryDirectory() as folder:
        for name, build, suffix in (("numbers", many_numbers, "Numbers"),
                                    ("frames", many_frames, "Frames")):
            path = os.path.join(folder, name + ".dcm")
            build().save_as(path, write_like_original=False)
            seconds, _ = timed(lambda: subprocess.run(
                ["dcm2xml", "+Wb", path, os.path.join(folder, name + ".xml")], check=True))
            print(name, "(%d bytes)" % os.path.getsize(path))
            print("    dcm2xml +Wb        %7.3f s" % seconds)
            if qv3conv:
                out = os.path.join(folder, name + ".qv.xml")
                conv, _ = timed(lambda: subprocess.run([qv3conv, path, out, "-x", "-f"], check=True,
                                                       capture_output=True))
                print("    qv3conv -x         %7.3f s  %5.1fx dcm2xml" % (conv, seconds / conv))
            write = ours.get("XmlToolkitWrite%s/real_time" % suffix)
            if write is not None:
                print("    toolkit write      %7.3f s  %5.1fx dcm2xml" % (write, seconds / write))
            read = ours.get("XmlToolkitRead%s/real_time" % suffix)
            if read is not None:
                print("    toolkit read       %7.3f s" % read)


if __name__ == "__main__":
    main()
