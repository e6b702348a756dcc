#!/usr/bin/env python3
"""Prints the record tree pydicom's FileSet makes of each DICOMDIR named on
the command line: one line per record, depth first, as
"<depth> <record type> <key>", the key being (0010,0020) for PATIENT,
(0020,000D) for STUDY, (0020,000E) for SERIES and (0004,1511) otherwise.
Each file's block begins with "== <path>"; a file pydicom cannot load
prints "ERROR" after it."""
import sys
import warnings

import pydicom
from pydicom.fileset import FileSet

KEYS = {"PATIENT": 0x00100020, "STUDY": 0x0020000D, "SERIES": 0x0020000E}

warnings.simplefilter("ignore")


def key_of(record):
    tag = KEYS.get(str(record.DirectoryRecordType).strip(), 0x00041511)
    element = record.get(tag)
    return str(element.value).strip() if element is not None and element.value else ""


def walk(node, depth, out):
    for child in node.children:
        record = child._record
        out.append(f"{depth} {str(record.DirectoryRecordType).strip()} {key_of(record)}")
        walk(child, depth + 1, out)


for path in sys.argv[1:]:
    print(f"== {path}")
    try:
        fs = FileSet(pydicom.dcmread(path))
        lines = []
        walk(fs._tree, 0, lines)
        print("\n".join(lines))
    except Exception as error:  # pydicom refuses the file
        print(f"ERROR {error}")
