#!/usr/bin/env python3
"""pydicom on the 100,000-record DICOMDIR that dicomdir_bench.cpp leaves at
$QV_BENCH_DICOMDIR (default /tmp/qv_dicomdir_bench.dcm): dcmread, FileSet
(which builds the record tree), a walk of the tree, and dcmwrite of the
dataset, in milliseconds (best of three).  Run qv_bench_dicomdir first.
Run by hand: /usr/bin/python3 dicomdir_bench.py"""
import io
import os
import time
import warnings

import pydicom
from pydicom.fileset import FileSet

warnings.simplefilter("ignore")
path = os.environ.get("QV_BENCH_DICOMDIR", "/tmp/qv_dicomdir_bench.dcm")


def best(function, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times) * 1000, result


def walk(node):
    count = 0
    pending = [node]
    while pending:
        current = pending.pop()
        for child in current.children:
            count += 1
            pending.append(child)
    return count


read_ms, ds = best(lambda: pydicom.dcmread(path))
fileset_ms, fs = best(lambda: FileSet(pydicom.dcmread(path)))
walk_ms, records = best(lambda: walk(fs._tree))
write_ms, _ = best(lambda: ds.save_as(io.BytesIO(), write_like_original=True))
print(f"dcmread            {read_ms:10.1f} ms")
print(f"dcmread + FileSet  {fileset_ms:10.1f} ms")
print(f"walk ({records} records) {walk_ms:10.1f} ms")
print(f"dcmwrite           {write_ms:10.1f} ms")
