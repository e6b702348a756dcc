#!/usr/bin/env python3
"""Compares files as pydicom reads them, for the duplication tests.

  pydicom_compare.py JOBFILE
      Each line: COPY<TAB>REFERENCE<TAB>BOUND.  Prints one line per job:
      "ok", or what differs: the pixels (more than BOUND apart, or another
      shape), or a data element outside group 0002 that one file lacks or
      whose value differs (Pixel Data, Planar Configuration, Photometric
      Interpretation and the lossy labels aside).
"""
import sys
import warnings

import numpy
import pydicom

SKIPPED = {0x7FE00010, 0x00280006, 0x00280004, 0x00282110, 0x00282112, 0x00282114, 0x00082111,
           0x00080008}


def compare(copy_path, reference_path, bound):
    copy = pydicom.dcmread(copy_path)
    reference = pydicom.dcmread(reference_path)
    for element in reference:
        if element.tag.group == 2 or int(element.tag) in SKIPPED:
            continue
        if element.tag not in copy:
            return "missing %s" % element.tag
        if copy[element.tag].value != element.value:
            return "value of %s differs" % element.tag
    for element in copy:
        if element.tag.group != 2 and int(element.tag) not in SKIPPED and \
                element.tag not in reference:
            return "unexpected %s" % element.tag
    ours = copy.pixel_array.astype(numpy.int64)
    theirs = reference.pixel_array.astype(numpy.int64)
    if ours.shape != theirs.shape:
        return "shape %s, expected %s" % (ours.shape, theirs.shape)
    difference = int(numpy.abs(ours - theirs).max()) if ours.size else 0
    if difference > bound:
        return "pixels differ by %d" % difference
    return "ok"


def main():
    # Warnings about the test files' own values are not ours to report.
    warnings.simplefilter("ignore")
    with open(sys.argv[1]) as jobs:
        for line in jobs:
            if not line.strip():
                continue
            copy_path, reference_path, bound = line.rstrip("\n").split("\t")
            try:
                print(compare(copy_path, reference_path, int(bound)))
            except Exception as error:  # a file pydicom cannot read is a mismatch
                print("error: %s" % error)


if __name__ == "__main__":
    main()
