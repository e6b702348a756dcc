#!/usr/bin/env python3
"""The names of unicode_bench.cpp decoded and encoded by pydicom
(charset.decode_bytes / charset.encode_string), one value per call, then the
toolkit's benchmark run on the same names and the ratios printed.
Run by hand from the source folder:
  /usr/bin/python3 bench/conversions/unicode_bench.py build/bench/qv_bench_conversions"""
import json
import subprocess
import sys
import time

from pydicom import charset

CASES = [
    (["ISO_IR 100"], "M\u00fcller", "J\u00e9r\u00f4me"),
    (["ISO 2022 IR 6", "ISO 2022 IR 87"], "Yamada", "Tarou=\u5c71\u7530^\u592a\u90ce"),
    (["GB18030"], "Wang", "XiaoDong=\u738b^\u5c0f\u4e1c"),
]
NAMES = 100000


def pydicom_times(sets, family, given):
    encodings = charset.convert_encodings(sets)
    texts = ["%s%05d^%s" % (family, i, given) for i in range(NAMES)]
    start = time.perf_counter()
    values = [charset.encode_string(text, encodings) for text in texts]
    encode = time.perf_counter() - start
    start = time.perf_counter()
    for value in values:
        charset.decode_bytes(value, encodings, {0x5E, 0x3D})
    decode = time.perf_counter() - start
    return decode, encode


def toolkit_times(program):
    output = subprocess.run(
        [program, "--benchmark_filter=Unicode", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for row in json.loads(output)["benchmarks"]:
        times[row["name"]] = row["real_time"] / 1000.0  # milliseconds -> seconds
    return times


def main():
    ours = toolkit_times(sys.argv[1]) if len(sys.argv) > 1 else {}
    for which, (sets, family, given) in enumerate(CASES):
        decode, encode = pydicom_times(sets, family, given)
        print("%-32s pydicom decode %6.3f s  encode %6.3f s" % ("/".join(sets), decode, encode))
        for threads in (1, 8):
            for kind, theirs in (("Decode", decode), ("Encode", encode)):
                name = "Unicode%sNames/%d/%d/real_time" % (kind, which, threads)
                if name in ours:
                    print("    %-6s %d thread(s): toolkit %6.3f s, %5.1fx pydicom"
                          % (kind.lower(), threads, ours[name], theirs / ours[name]))


if __name__ == "__main__":
    main()
