#!/usr/bin/env python3
"""Prints the record tree pydicom's FileSet makes of each DICOMDIR named on
the command line: one line per record, depth first, as
"<depth> <record type> <key>", the key being (0010,0020) for PATIENT,
(0020,000D) for STUDY, (0020,000E) for SERIES and (0004,1511) otherwise.
Records that no link reaches (the bytes a DICOMDIR updated in place leaves
behind, which FileSet files at the root) are left out.  Each file's block
begins with "== <path>"; a file pydicom cannot load prints "ERROR" after
it."""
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


def walk(node, depth, out, keep=None):
    for child in node.children:
        if keep is not None and child._offset not in keep:
            continue  # an orphan: FileSet files unreachable records at the root
        record = child._record
        out.append(f"{depth} {str(record.DirectoryRecordType).strip()} {key_of(record)}")
        walk(child, depth + 1, out)


def root_chain(ds):
    """Offsets of the root records, following (0004,1200) and (0004,1400)."""
    by_offset = {r.seq_item_tell: r for r in ds.DirectoryRecordSequence}
    chain = set()
    offset = ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity
    while offset and offset in by_offset and offset not in chain:
        chain.add(offset)
        offset = by_offset[offset].OffsetOfTheNextDirectoryRecord
    return chain


for path in sys.argv[1:]:
    print(f"== {path}")
    try:
        ds = pydicom.dcmread(path)
        fs = FileSet(ds)
        lines = []
        walk(fs._tree, 0, lines, root_chain(ds))
        print("\n".join(lines))
    except Exception as error:  # pydicom refuses the file
        print(f"ERROR {error}")
