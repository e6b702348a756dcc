#!/usr/bin/env python3
"""The work of encode_bench.cpp and decode_bench.cpp done by pydicom: 100,000
small attributes (LO of 8 characters and US, alternately, in even groups
from 0x1000) and one OW value of 100 MB, written into a memory stream with
write_dataset and read back with read_dataset (every element converted), in
MB/s (1 MB = 2^20 bytes).  Run by hand: /usr/bin/python3 pydicom_stream_bench.py"""
import random
import time

from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import read_dataset
from pydicom.filewriter import write_dataset


def small_attributes():
    ds = Dataset()
    for i in range(100000):
        tag = ((0x1000 + 2 * (i // 0x4000)) << 16) | (0x0010 + i % 0x4000)
        if i % 2 == 0:
            ds.add(DataElement(tag, "LO", "value%03d" % (i % 1000)))
        else:
            ds.add(DataElement(tag, "US", i & 0xFFFF))
    return ds


def large_value():
    ds = Dataset()
    rng = random.Random(1)
    data = bytes(rng.getrandbits(8) for _ in range(1 << 20)) * 100
    ds.add(DataElement(0x7FE00010, "OW", data))
    return ds


def measure(name, ds, little, implicit, repeats):
    best = None
    size = 0
    for _ in range(repeats):
        out = DicomBytesIO()
        out.is_little_endian = little
        out.is_implicit_VR = implicit
        start = time.perf_counter()
        write_dataset(out, ds)
        elapsed = time.perf_counter() - start
        size = len(out.getvalue())
        best = elapsed if best is None else min(best, elapsed)
    print("%-40s %10.1f ms %10.1f MB/s" % (name, best * 1000, size / best / (1 << 20)))


def measure_read(name, ds, little, implicit, repeats):
    out = DicomBytesIO()
    out.is_little_endian = little
    out.is_implicit_VR = implicit
    write_dataset(out, ds)
    data = out.getvalue()
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        fp = DicomBytesIO(data)
        fp.is_little_endian = little
        fp.is_implicit_VR = implicit
        read = read_dataset(fp, implicit, little)
        for elem in read:
            elem.value
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("%-40s %10.1f ms %10.1f MB/s" % (name, best * 1000, len(data) / best / (1 << 20)))


def main():
    small = small_attributes()
    for syntax, little, implicit in ((100, True, True), (101, True, False), (102, False, False)):
        measure("pydicom small attributes %d" % syntax, small, little, implicit, 3)
    for syntax, little, implicit in ((100, True, True), (101, True, False), (102, False, False)):
        measure_read("pydicom read small attributes %d" % syntax, small, little, implicit, 3)
    large = large_value()
    for syntax, little, implicit in ((101, True, False), (102, False, False)):
        measure("pydicom 100 MB OW %d" % syntax, large, little, implicit, 3)
    for syntax, little, implicit in ((101, True, False), (102, False, False)):
        measure_read("pydicom read 100 MB OW %d" % syntax, large, little, implicit, 3)


if __name__ == "__main__":
    main()
