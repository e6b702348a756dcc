#!/usr/bin/env python3
"""The three data sets of json_bench.cpp written as files, converted to DICOM
JSON by dcm2json and by pydicom (to_json / from_json), then the toolkit's
benchmark run on the same data and the ratios printed.
Run by hand from the source folder:
  /usr/bin/python3 bench/conversions/json_bench.py build/bench/qv_bench_conversions"""
import array
import json
import os
import subprocess
import sys
import tempfile
import time

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

ITEMS = 10000
VALUES_PER_ITEM = 300
FRAMES = 200
MIXED_ITEMS = 20000
MIXED_BINARY_BYTES = 32 << 20


def with_meta(dataset):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    dataset.file_meta = meta
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.preamble = b"\0" * 128
    return dataset


def many_numbers():
    dataset = Dataset()
    items = []
    for i in range(ITEMS):
        item = Dataset()
        item.add_new(0x00082130, "DS", ["%d.%03d" % (i, j) for j in range(VALUES_PER_ITEM)])
        items.append(item)
    dataset.add_new(0x00081140, "SQ", Sequence(items))
    return with_meta(dataset)


def many_frames():
    dataset = Dataset()
    dataset.Rows = 512
    dataset.Columns = 512
    # The pixel at i holds (i * 7) mod 65536, little endian: a period of 65536.
    period = array.array("H", ((i * 7) & 0xFFFF for i in range(65536)))
    if sys.byteorder != "little":
        period.byteswap()
    dataset.add_new(0x7FE00010, "OW", period.tobytes() * (FRAMES * 512 * 512 // 65536))
    return with_meta(dataset)


def many_small_and_binary():
    """Ten small elements in each of MIXED_ITEMS items, then 32 MB of OW."""
    dataset = Dataset()
    items = []
    for i in range(MIXED_ITEMS):
        item = Dataset()
        item.add_new(0x00080008, "CS", "ORIGINAL")
        item.add_new(0x00080020, "DA", "20261215")
        item.add_new(0x00080030, "TM", "120000.000")
        item.add_new(0x00081030, "LO", "Small text value")
        item.add_new(0x00081090, "PN", "Doe^John")
        item.add_new(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.7")
        item.add_new(0x00081155, "UI", "1.2.826.0.1.3680043.2.1125.1")
        item.add_new(0x00200013, "IS", str(i))
        item.add_new(0x00280030, "DS", "0.5")
        item.add_new(0x00280010, "US", 512)
        items.append(item)
    dataset.add_new(0x00081140, "SQ", Sequence(items))
    period = array.array("H", ((i * 7) & 0xFFFF for i in range(65536)))
    if sys.byteorder != "little":
        period.byteswap()
    dataset.add_new(0x7FE00010, "OW", period.tobytes() * (MIXED_BINARY_BYTES // (2 * 65536)))
    return with_meta(dataset)


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def peer_times(name, dataset, folder):
    path = os.path.join(folder, name + ".dcm")
    dataset.save_as(path, write_like_original=False)
    dcm2json, _ = timed(lambda: subprocess.run(
        ["dcm2json", "-fc", path, os.path.join(folder, name + ".json")], check=True))
    write, text = timed(lambda: dataset.to_json(bulk_data_threshold=1 << 62))
    read, _ = timed(lambda: Dataset.from_json(text))
    return {"dcm2json": dcm2json, "pydicom to_json": write, "pydicom from_json": read}


def toolkit_times(program, pattern="Json"):
    output = subprocess.run(
        [program, "--benchmark_filter=" + pattern, "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    return {row["name"]: row["real_time"] / 1000.0  # milliseconds -> seconds
            for row in json.loads(output)["benchmarks"]}


def main():
    ours = toolkit_times(sys.argv[1]) if len(sys.argv) > 1 else {}
    with tempfile.TemporaryDirectory() as folder:
        for name, build, suffix in (("numbers", many_numbers, "Numbers"),
                                    ("frames", many_frames, "Frames"),
                                    ("mixed", many_small_and_binary, "Mixed")):
            theirs = peer_times(name, build(), folder)
            write = ours.get("JsonWrite%s/real_time" % suffix)
            read = ours.get("JsonRead%s/real_time" % suffix)
            print(name)
            for peer, seconds in theirs.items():
                print("    %-18s %7.3f s" % (peer, seconds))
            if write is not None:
                print("    toolkit write     %7.3f s  %5.1fx dcm2json  %5.1fx pydicom"
                      % (write, theirs["dcm2json"] / write, theirs["pydicom to_json"] / write))
            if read is not None:
                print("    toolkit read      %7.3f s  %5.1fx pydicom"
                      % (read, theirs["pydicom from_json"] / read))


if __name__ == "__main__":
    main()
